// Where on the path: a window of its own for one target, fed by the path prober. One row a second, newest
// on top as in the grid; a column per hop headed by its address, its name (looked up once, in the
// background), its loss and what kind of loss it is (a hop that rate-limits its answers, or one that never
// answers, is marked as such rather than shown as a fault); each cell the hop's round trip in the heat
// colours of the grid; a row where the route changed is marked. While the window is open, its rows go to
// the history beside the ticks; when it opens, the target's rows of the last day already in the history
// (kEarlierPathMs, at most PathModel::kMostRows) are read on a worker thread and shown below the live ones.
// UI thread only; the prober's rows and the earlier rows arrive queued.
#pragma once

#include <QAbstractTableModel>
#include <QCoreApplication>
#include <QHash>
#include <QWidget>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "app/cell_style.h"
#include "monitor/path_probe.h"
#include "monitor/targets.h"

class QLabel;
class QTableView;

namespace tarvelin {

class History;

// The context menus' item that opens the view (the target header's and the statistics table's).
inline constexpr char kPathViewCaption[] = QT_TRANSLATE_NOOP("Tarvelin", "路径视图(&P)");
// How far back the view reads a target's earlier rows from the history when it opens: last night's path,
// not a month of them.
inline constexpr std::int64_t kEarlierPathMs = std::int64_t{24} * 3'600'000;

class PathModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    // The rows kept, an hour; older ones leave at the bottom.
    static constexpr int kMostRows = 3600;
    // The judgement of each hop looks at this many newest rows, back to the latest route change.
    static constexpr int kJudgedRows = 60;

    explicit PathModel(QObject* parent = nullptr);

    // A new row, judged for a route change against the rows before it (earlier ones included).
    void AddRow(PathRow row);
    // Rows from before the first added one (oldest first), as many as there is room for, the newest of them
    // kept: placed below, and every row judged again from the oldest on so that a route that changed
    // between the earlier rows and the first live one is marked there. Returns how many it placed.
    std::size_t AddEarlier(std::vector<PathRow> rows);
    void SetName(const IpAddress& address, const QString& name);
    const std::vector<HopSummary>& Hops() const { return m_hops; }
    const PathRow& RowAt(int row) const { return m_rows[static_cast<std::size_t>(row)]; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // What a hop's header and a lost cell say about its state.
    static QString StateText(HopState state);

  private:
    QVariant HopData(const PathRow& row, int hop, int role) const;
    QString HopHeader(const HopSummary& hop) const;
    void WidenTo(int hops);
    void JudgeHops();

    std::deque<PathRow> m_rows;  // newest first
    PathJudge m_judge;           // has seen the rows of m_rows (and those gone from the bottom), oldest first
    int m_hopColumns = 0;
    std::vector<HopSummary> m_hops;
    QHash<QString, QString> m_names;  // by address text
    CellStyle m_style;
};

class PathView : public QWidget {
    Q_OBJECT
  public:
    // Follows host for target (title for the caption) with prober, recording into history when given;
    // without a prober it says why nothing can be shown.
    PathView(TargetId target, const QString& title, const std::string& host, PathProber* prober, History* history,
             QWidget* parent = nullptr);
    ~PathView() override;

    TargetId Target() const { return m_target; }
    PathModel& Model() { return *m_model; }
    QTableView* Table() const { return m_table; }

  private:
    void TakeRow(PathRow row);
    // Reads the target's earlier rows before openedMs on a worker thread; ShowEarlier takes them.
    void ReadEarlier(std::int64_t openedMs);
    void ShowEarlier(std::vector<PathRow> rows, bool missing, const std::string& error);

    TargetId m_target;
    PathProber* m_prober;
    History* m_history;
    std::uint64_t m_watch = 0;
    PathModel* m_model = nullptr;
    QTableView* m_table = nullptr;
    QLabel* m_note = nullptr;
    QLabel* m_earlierNote = nullptr;
    std::thread m_reader;  // joined by the destructor: a read is one indexed query of at most kMostRows
};

// Opens (or raises) the path view of one of targets, as a window of its own over owner.
PathView* OpenPathView(QWidget& owner, const TargetList& targets, TargetId target);

}  // namespace tarvelin
