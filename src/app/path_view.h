// Where on the path: a window of its own for one target, fed by the path prober. One row a second, newest
// on top as in the grid; a column per hop headed by its address, its name (looked up once, in the
// background), its loss and what kind of loss it is (a hop that rate-limits its answers, or one that never
// answers, is marked as such rather than shown as a fault); each cell the hop's round trip in the heat
// colours of the grid; a row where the route changed is marked. While the window is open, its rows go to
// the history beside the ticks. UI thread only; the prober's rows arrive queued.
#pragma once

#include <QAbstractTableModel>
#include <QCoreApplication>
#include <QHash>
#include <QWidget>
#include <deque>
#include <string>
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

class PathModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    // The rows kept, an hour; older ones leave at the bottom.
    static constexpr int kMostRows = 3600;
    // The judgement of each hop looks at this many newest rows, back to the latest route change.
    static constexpr int kJudgedRows = 60;

    explicit PathModel(QObject* parent = nullptr);

    void AddRow(PathRow row);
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

    std::deque<PathRow> m_rows;  // newest first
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

    TargetId m_target;
    PathProber* m_prober;
    History* m_history;
    std::uint64_t m_watch = 0;
    PathModel* m_model = nullptr;
    QTableView* m_table = nullptr;
    QLabel* m_note = nullptr;
};

// Opens (or raises) the path view of one of targets, as a window of its own over owner.
PathView* OpenPathView(QWidget& owner, const TargetList& targets, TargetId target);

}  // namespace tarvelin
