/*
 * Implements the path view. PathModel keeps up to an hour of traced rows, newest first. It judges
 * route changes through a PathJudge fed oldest first. It summarizes the newest rows, back to the
 * last route change, into the hop headers. PathView builds the window and registers with the path
 * prober, whose sinks queue each row and each looked-up name onto the UI thread. It records each
 * live row in the history and reads the target's earlier rows on a worker thread, which hands them
 * back queued for AddEarlier. OpenPathView reuses an open view of the target or creates one
 * parented to the owner.
 */
#include "app/path_view.h"

#include <QBrush>
#include <QDateTime>
#include <QFont>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QShortcut>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

#include "app/history_recorder.h"
#include "app/qt_text.h"
#include "app/translations.h"
#include "history/history.h"
#include "history/path_record.h"
#include "monitor/probe_host.h"

namespace tarvelin {

namespace {

// A hop that is quiet by its own choice: grey, not the red of a timeout.
const QColor kQuietHop(0xdc, 0xdc, 0xdc);
// The time cell of a row where the route changed.
const QColor kRouteChanged(0x9c, 0xc8, 0xf4);

}  // namespace

// The cell style stays switched on; answered hop cells take their heat colours from it in HopData.
PathModel::PathModel(QObject* parent) : QAbstractTableModel(parent) {
    m_style.SetEnabled(true);
}

int PathModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int PathModel::columnCount(const QModelIndex& parent) const {
    // Column 0 is the time and hop n is column n, so there is one column more than the widest row
    // has hops.
    return parent.isValid() ? 0 : 1 + m_hopColumns;
}

void PathModel::WidenTo(int hops) {
    // Columns only grow. With 3 hop columns and a row of 5 hops, columns 4 and 5 are inserted, 6
    // in all; a shorter row leaves its extra cells empty.
    if (hops <= m_hopColumns) return;
    beginInsertColumns({}, 1 + m_hopColumns, hops);
    m_hopColumns = hops;
    endInsertColumns();
}

void PathModel::AddRow(PathRow row) {
    // Widened before the insert so the new row never has more hops than there are columns.
    WidenTo(static_cast<int>(row.hops.size()));
    // m_judge has seen every earlier row oldest first, so this sets the row's changedHop against
    // the row before it, before the row is stored.
    m_judge.Judge(row);
    beginInsertRows({}, 0, 0);
    m_rows.push_front(std::move(row));
    endInsertRows();
    // One row comes per call, so at most one leaves: the 3601st, the oldest at the bottom.
    if (static_cast<int>(m_rows.size()) > kMostRows) {
        const int last = static_cast<int>(m_rows.size()) - 1;
        beginRemoveRows({}, last, last);
        m_rows.pop_back();
        endRemoveRows();
    }
    JudgeHops();
    // The judgement may have changed how the lost cells of the rows on screen read.
    if (m_rows.size() > 1 && m_hopColumns > 0) {
        // Row 0 is new and drawn anyway. Rows 1 up to kJudgedRows-1 (rows 1 to 59 when 100 are
        // kept) are the ones the new summary can restyle, such as a lost cell turning grey once
        // its hop is judged silent.
        emit dataChanged(index(1, 1),
                         index(static_cast<int>(std::min<std::size_t>(m_rows.size(), kJudgedRows)) - 1, m_hopColumns));
    }
}

std::size_t PathModel::AddEarlier(std::vector<PathRow> rows) {
    // Only rows from before every row shown: the others are this view's own, here already.
    if (!m_rows.empty()) {
        // m_rows is newest first, so back() is the oldest shown; a row with the same time counts
        // as shown already.
        const std::int64_t oldest = m_rows.back().timeMs;
        std::erase_if(rows, [oldest](const PathRow& row) { return row.timeMs >= oldest; });
    }
    // The room left under kMostRows, taken from the newest end. With 3500 shown and 300 given, the
    // 100 newest stay; with a full view none do and 0 is returned.
    const std::size_t room = kMostRows - std::min<std::size_t>(m_rows.size(), kMostRows);
    if (rows.size() > room) rows.erase(rows.begin(), rows.end() - static_cast<std::ptrdiff_t>(room));
    if (rows.empty()) return 0;
    // Judged again from the oldest on: the earlier rows, then the live ones in the order they came, so the
    // first live row is compared with the last earlier one rather than with nothing.
    PathJudge judge;
    // The widest earlier row sets how far the columns grow.
    int hops = 0;
    for (PathRow& row : rows) {
        judge.Judge(row);
        hops = std::max(hops, static_cast<int>(row.hops.size()));
    }
    // Walking m_rows backwards feeds the live rows oldest first; this can rewrite their
    // changedHop, which is why every row is announced changed below.
    for (auto live = m_rows.rbegin(); live != m_rows.rend(); ++live) judge.Judge(*live);
    // The fresh judge has seen every row in order, so the next AddRow is compared with the newest
    // live row.
    m_judge = std::move(judge);
    WidenTo(hops);
    const int first = static_cast<int>(m_rows.size());
    beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
    // The earlier rows arrive oldest first, so pushing them in reverse keeps the deque newest
    // first below the live rows.
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) m_rows.push_back(std::move(*row));
    endInsertRows();
    JudgeHops();
    emit dataChanged(index(0, 0), index(static_cast<int>(m_rows.size()) - 1, m_hopColumns));
    // Moved-from elements stay in the vector, so its size is still the count placed.
    return rows.size();
}

void PathModel::JudgeHops() {
    // The judgement starts again where the route changed: the hops of the old route say nothing of the new.
    std::size_t judged = 0;
    // Counts from the newest row and includes the row that carries the change before stopping.
    // With no change in rows 0 to 4 and one in row 5, rows 0 to 5 are summarized; with no change
    // at all, the newest 60 are.
    while (judged < m_rows.size() && judged < kJudgedRows) {
        if (m_rows[judged++].changedHop != 0) break;
    }
    // Copied because SummarizeHops takes a vector and the rows are held in a deque.
    const std::vector<PathRow> newest(m_rows.begin(), m_rows.begin() + static_cast<std::ptrdiff_t>(judged));
    m_hops = SummarizeHops(newest);
    // Every hop header reads m_hops, so all of them are announced.
    if (m_hopColumns > 0) emit headerDataChanged(Qt::Horizontal, 1, m_hopColumns);
}

void PathModel::SetName(const IpAddress& address, const QString& name) {
    if (name.isEmpty()) return;
    // Keyed by the same address text HopHeader builds, so the name appears under the hop whose
    // summary has that address. An empty name is dropped and cannot overwrite one already known.
    m_names.insert(FromUtf8(AddressText(address)), name);
    if (m_hopColumns > 0) emit headerDataChanged(Qt::Horizontal, 1, m_hopColumns);
}

QString PathModel::StateText(HopState state) {
    switch (state) {
        case HopState::Silent:
            return tr("静默：不发送超时回复");
        case HopState::RateLimited:
            return tr("限速：限制自己的 ICMP 回复");
        case HopState::Lossy:
            return tr("丢包一直延续到终点");
        case HopState::Answering:
            break;
    }
    // Answering has no note, so an answering hop's header tooltip is empty.
    return {};
}

QString PathModel::HopHeader(const HopSummary& hop) const {
    const QString address = hop.answered > 0 ? FromUtf8(AddressText(hop.address)) : QStringLiteral("*");
    QString text = tr("第 %1 跳").arg(hop.hop) + QLatin1Char('\n') + address;
    // The name line is written even when no name is known, so every header keeps the same line
    // layout.
    text += QLatin1Char('\n') + m_names.value(address);
    // Loss with no decimals: a LossPercent of 12.6 reads 丢包 13%.
    text += QLatin1Char('\n') + tr("丢包 %1%").arg(hop.LossPercent(), 0, 'f', 0);
    if (hop.state == HopState::Silent) text += QLatin1Char('\n') + tr("静默");
    if (hop.state == HopState::RateLimited) text += QLatin1Char('\n') + tr("限速");
    return text;
}

QVariant PathModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) return QAbstractTableModel::headerData(section, orientation, role);
    if (section == 0) return role == Qt::DisplayRole ? QVariant(tr("时间")) : QVariant();
    // Section n is hop n, at index n-1 of the summary.
    const auto index = static_cast<std::size_t>(section - 1);
    // Columns can outrun the summary, which covers only the newest rows back to a route change;
    // those columns get a bare hop number.
    if (index >= m_hops.size()) return role == Qt::DisplayRole ? QVariant(tr("第 %1 跳").arg(section)) : QVariant();
    if (role == Qt::DisplayRole) return HopHeader(m_hops[index]);
    if (role == Qt::ToolTipRole) return StateText(m_hops[index].state);
    return {};
}

QVariant PathModel::HopData(const PathRow& row, int hop, int role) const {
    // hop is the column number, counted from 1.
    const auto index = static_cast<std::size_t>(hop - 1);
    if (index >= row.hops.size()) return {};
    const HopResult& result = row.hops[index];
    const bool answered = result.outcome.status == ProbeStatus::RoundTrip;
    // Hops past the summary count as answering, so their losses show as a plain *.
    const HopState state = index < m_hops.size() ? m_hops[index].state : HopState::Answering;
    // Only a lost probe at a hop judged silent or rate-limited is quiet; an answered one keeps its
    // timing colour.
    const bool quiet = !answered && (state == HopState::Silent || state == HopState::RateLimited);
    switch (role) {
        case Qt::DisplayRole:
            if (answered) {
                // Two decimals below 10 ms, one above: 4210 us reads 4.21ms and 12345 us reads
                // 12.3ms.
                return QStringLiteral("%1ms").arg(static_cast<double>(result.outcome.roundTripUs) / 1000.0, 0, 'f',
                                                  result.outcome.roundTripUs < 10'000 ? 2 : 1);
            }
            return state == HopState::Silent        ? tr("静默")
                   : state == HopState::RateLimited ? tr("限速")
                                                    : QStringLiteral("*");
        case Qt::BackgroundRole:
            if (quiet) return QBrush(kQuietHop);
            return m_style.Data(result.outcome, Qt::BackgroundRole);
        case Qt::ToolTipRole: {
            QString text = answered ? CellStyle::Reason(result.outcome) + QLatin1Char(' ') +
                                          tr("（%1）").arg(FromUtf8(AddressText(result.address)))
                           : quiet ? StateText(state)
                                   : CellStyle::Reason(result.outcome);
            // The hop where the route changed is marked in its tooltip and, below, in bold.
            if (row.changedHop == hop) text += QLatin1Char('\n') + tr("路由在此跳改变");
            return text;
        }
        case Qt::FontRole:
            if (row.changedHop == hop) {
                QFont font;
                font.setBold(true);
                return font;
            }
            return {};
        default:
            return {};
    }
}

QVariant PathModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(m_rows.size())) return {};
    const PathRow& row = m_rows[static_cast<std::size_t>(index.row())];
    if (index.column() > 0) {
        // A row whose whole trace failed shows the failure's reason in the first hop column, with
        // no colour or tooltip; the other columns still show any hops it has.
        if (row.failure != ProbeStatus::RoundTrip && index.column() == 1) {
            if (role == Qt::DisplayRole) return CellStyle::Reason(ProbeOutcome::Failed(row.failure));
            return {};
        }
        return HopData(row, index.column(), role);
    }
    switch (role) {
        case Qt::DisplayRole: {
            // Local time of the trace, with the hop where the route changed appended.
            QString text = QDateTime::fromMSecsSinceEpoch(row.timeMs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            if (row.changedHop) text += QLatin1Char(' ') + tr("路由改变（第 %1 跳）").arg(row.changedHop);
            return text;
        }
        case Qt::BackgroundRole:
            return row.changedHop ? QVariant(QBrush(kRouteChanged)) : QVariant();
        default:
            return {};
    }
}

PathView::PathView(TargetId target, const QString& title, const std::string& host, PathProber* prober, History* history,
                   QWidget* parent)
    : QWidget(parent, Qt::Window), m_target(target), m_prober(prober), m_history(history) {
    // The window deletes itself on close, which runs the destructor that detaches from the prober
    // and joins the reader.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("路径视图 - %1").arg(title));
    // Esc closes the view (and stops following the path) as it closes the main window.
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this, &QWidget::close);
    m_model = new PathModel(this);
    m_table = new QTableView(this);
    m_table->setModel(m_model);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_note = new QLabel(this);
    m_note->setWordWrap(true);
    m_earlierNote = new QLabel(this);
    m_earlierNote->setWordWrap(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_note);
    layout->addWidget(m_earlierNote);
    layout->addWidget(m_table);
    resize(760, 420);
    // Before the first live tick: every row the prober gives from here on is newer than what is read.
    ReadEarlier(QDateTime::currentMSecsSinceEpoch());
    // The earlier rows are read even without a prober, so the history is still shown.
    if (!m_prober) {
        m_note->setText(
            tr("无法跟踪路径：本程序不能发送带跳数限制的 ICMP 回显请求。请给程序 cap_net_raw 权限，"
               "或把用户的组加入 net.ipv4.ping_group_range，然后重新启动。"));
        return;
    }
    m_note->setText(tr("每秒向每一跳发送一个回显请求，到达 %1 为止。灰色的跳并非故障：它们不回复或限速回复，"
                       "后面的跳照常回复。打开期间路径记入历史。")
                        .arg(FromUtf8(host)));
    // The sinks run on the prober's thread; Remove in the destructor returns only once none runs, and a
    // queued call to a view deleted meanwhile is dropped with it.
    QPointer<PathView> self(this);
    PathProber::Sinks sinks;
    // Each row is moved into its queued call, so the prober's thread hands it over rather than
    // sharing it.
    sinks.row = [self](PathRow row) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, row = std::move(row)]() mutable {
                if (self) self->TakeRow(std::move(row));
            },
            Qt::QueuedConnection);
    };
    sinks.name = [self](IpAddress address, std::string name) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, address, name = std::move(name)] {
                if (self) self->m_model->SetName(address, FromUtf8(name));
            },
            Qt::QueuedConnection);
    };
    // The handle kept here is what the destructor hands to Remove; kMostPathHops bounds how many
    // hops are traced.
    m_watch = m_prober->Add(host, kMostPathHops, std::move(sinks));
}

PathView::~PathView() {
    // The prober is detached first, so no new row is queued while the reader is joined; joinable
    // skips a thread that never started.
    if (m_prober) m_prober->Remove(m_watch);
    if (m_reader.joinable()) m_reader.join();
}

void PathView::ReadEarlier(std::int64_t openedMs) {
    // Without a history no thread starts, so ShowEarlier, which reads m_history, runs only when
    // one is set.
    if (!m_history) {
        m_earlierNote->setText(tr("没有可读取的历史记录，只显示从现在起的路径。"));
        return;
    }
    m_earlierNote->setText(tr("正在读取历史记录中此前的路径..."));
    // The history knows the target under its own number once it has filed it (at its first write); a
    // target added a moment ago has no earlier rows to read anyway.
    const std::optional<HistoryTargetId> stored = m_history->StoredIdOf(m_target);
    // The file path is copied into the thread, so the worker reaches the view only through the
    // queued call.
    m_reader = std::thread([this, file = m_history->File(), stored, openedMs] {
        std::vector<PathRow> rows;
        std::string error;
        std::error_code ignored;
        // exists returns false on an error, so a file whose existence cannot be checked counts as
        // missing.
        const bool missing = !std::filesystem::exists(file, ignored);
        // Without the target's number the read still runs (no target is number 0), so that a file that
        // cannot be read is told rather than taken for one without rows.
        if (!missing) {
            // The window is the 24 hours before opening, capped at kMostRows rows; a read failure
            // leaves its message in error.
            rows = ReadStoredPaths(file, stored.value_or(0), openedMs - kEarlierPathMs, openedMs, error,
                                   PathModel::kMostRows);
        }
        // The view outlives this thread (its destructor joins it), so the queued call reaches it or is
        // dropped with it.
        QMetaObject::invokeMethod(
            this,
            [this, rows = std::move(rows), missing, error = std::move(error)]() mutable {
                ShowEarlier(std::move(rows), missing, error);
            },
            Qt::QueuedConnection);
    });
}

void PathView::ShowEarlier(std::vector<PathRow> rows, bool missing, const std::string& error) {
    const QString file = QString::fromStdString(m_history->File().string());
    if (missing) {
        m_earlierNote->setText(tr("历史记录文件 %1 还不存在，只显示从现在起的路径；历史记录写入后重新打开此视图，"
                                  "即可看到此前的路径。")
                                   .arg(file));
        return;
    }
    if (!error.empty()) {
        m_earlierNote->setText(tr("无法读取历史记录文件 %1（%2），只显示从现在起的路径；请确认该文件可以读取，"
                                  "然后重新打开此视图。")
                                   .arg(file, FromUtf8(error)));
        return;
    }
    // AddEarlier can place fewer rows than were read, dropping those the live rows cover and those
    // beyond the room; the note gives the count placed.
    const std::size_t count = m_model->AddEarlier(std::move(rows));
    m_earlierNote->setText(count == 0 ? tr("历史记录中没有这个目标最近 24 小时的路径。")
                                      : tr("下方是历史记录中此前的 %n 行路径（最近 24 小时内，最多 %1 行）。", nullptr,
                                           static_cast<int>(count))
                                            .arg(PathModel::kMostRows));
}

void PathView::TakeRow(PathRow row) {
    // Recorded before the model takes the row by move.
    if (m_history) m_history->AddPath(m_target, row);
    m_model->AddRow(std::move(row));
}

PathView* OpenPathView(QWidget& owner, const TargetList& targets, TargetId target) {
    // Views are children of owner, so an open one for the target is found and raised rather than
    // opened twice.
    for (PathView* open : owner.findChildren<PathView*>()) {
        if (open->Target() == target) {
            open->show();
            open->raise();
            open->activateWindow();
            return open;
        }
    }
    const int number = targets.NumberOf(target);
    // Number 0 means the target is not in the list, and nothing opens.
    if (number == 0) return nullptr;
    // Without a recorder the view has no history: no earlier rows and no recording.
    auto* recorder = owner.findChild<HistoryRecorder*>();
    auto* view =
        new PathView(target, FromUtf8(targets.TargetTitle(number)), ProbeHostName(targets.TargetAddress(number)),
                     SharedPathProber(), recorder ? &recorder->Store() : nullptr, &owner);
    view->show();
    return view;
}

}  // namespace tarvelin
