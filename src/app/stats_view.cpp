/*
 * Keeps per-target latency statistics as table rows and shows them in a sortable, filterable
 * table. SetTargets rebuilds the rows from the live targets plus the history-only ones, and keeps
 * any statistics already gathered for targets that remain. Record and AdvanceTo feed those
 * statistics and mark rows as changed. Summaries are worked out lazily in Shown and cached until
 * the row changes again. Refresh reports all pending changes as one dataChanged, and only while
 * the view is shown. Between BeginSeeding and Seed, outcomes are also kept aside so they can be
 * replayed onto statistics read from history.
 */
#include "app/stats_view.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

#include "app/path_view.h"
#include "app/translations.h"

namespace tarvelin {

namespace {

// Missing figures sort as minus infinity, so in ascending order they come before every real value.
constexpr double kMissing = -std::numeric_limits<double>::infinity();

double SortValue(const std::optional<std::int64_t>& value) {
    return value ? static_cast<double>(*value) : kMissing;
}

}  // namespace

// Microseconds in, milliseconds out: three decimals below one millisecond, one decimal from there
// up. For example, 850 gives "0.850" and 12345 gives "12.3".
QString StatsMsText(const std::optional<std::int64_t>& us) {
    if (!us) return QStringLiteral("—");
    const double ms = static_cast<double>(*us) / 1000.0;
    return QString::number(ms, 'f', *us < 1000 ? 3 : 1);
}

// A short cell text for one outcome: the round-trip time in milliseconds, or a word for the
// failure.
QString OutcomeShortText(const ProbeOutcome& outcome) {
    switch (outcome.status) {
        case ProbeStatus::RoundTrip:
            return StatsMsText(outcome.roundTripUs);
        case ProbeStatus::Timeout:
            return StatsModel::tr("超时");
        case ProbeStatus::Unreachable:
            return StatsModel::tr("不可达");
        case ProbeStatus::NameNotFound:
            return StatsModel::tr("无此主机");
        case ProbeStatus::SendFailed:
            return StatsModel::tr("发送失败");
        case ProbeStatus::NotPermitted:
            return StatsModel::tr("不允许");
    }
    // Reached only by a status value that none of the cases names.
    return {};
}

StatsModel::StatsModel(QObject* parent) : QAbstractTableModel(parent) {}

// Pointers in m_statsOf and m_reached and m_lastOutcome are indexed by row, so every row-indexed
// vector is rebuilt here with the same length as m_rows.
void StatsModel::SetTargets(const std::vector<std::pair<TargetId, QString>>& targets) {
    m_liveTargets = targets;
    // History-only rows are listed after the live targets.
    std::vector<std::pair<TargetId, QString>> all = targets;
    all.insert(all.end(), m_historyOnly.begin(), m_historyOnly.end());
    beginResetModel();
    m_rows.clear();
    // A target's statistics are made with its first outcome: at a start with 10,000 targets, making them
    // all here held the first row back by seconds.
    std::unordered_map<TargetId, TargetStats> kept;
    for (const auto& [id, title] : all) {
        m_rows.push_back({id, title});
        // Statistics survive only for ids that still have a row. This keeps the rule that every
        // key of m_stats has a row, which LinkRows relies on when it calls at().
        if (auto found = m_stats.find(id); found != m_stats.end()) kept.emplace(id, std::move(found->second));
    }
    m_stats = std::move(kept);
    m_rowOf.clear();
    for (std::size_t row = 0; row < m_rows.size(); ++row) m_rowOf.emplace(m_rows[row].id, row);
    LinkRows();
    m_summaries.assign(m_rows.size(), TargetSummary{});
    // Every row starts stale, so its summary is worked out the first time a view reads it.
    m_stale.assign(m_rows.size(), 1);
    m_changed.clear();
    m_inChanged.assign(m_rows.size(), 0);
    endResetModel();
}

// Outcomes are added to a target's statistics as they come, and the row is queued for the next
// Refresh.
void StatsModel::Record(TargetId id, std::int64_t second, const ProbeOutcome& outcome) {
    // While seeding, every outcome is also kept, even one for a target with no row, so Seed can
    // replay it onto the earlier statistics.
    if (m_seeding) m_keptAside.push_back({id, second, outcome});
    const auto row = m_rowOf.find(id);
    if (row == m_rowOf.end()) return;
    // The statistics entry is created on the first outcome. Inserting into the unordered_map does
    // not move its elements, so pointers other rows hold stay valid.
    TargetStats*& stats = m_statsOf[row->second];
    if (stats == nullptr) stats = &m_stats[id];
    stats->Add(second, outcome);
    // m_reached records how far this row's windows have moved. m_lastOutcome records the latest
    // second that had an outcome, and AdvanceTo uses it to skip rows that are being sampled.
    m_reached[row->second] = std::max(m_reached[row->second], second);
    m_lastOutcome[row->second] = std::max(m_lastOutcome[row->second], second);
    MarkChanged(row->second);
}

// Points each row at its statistics and resets both second marks to the lowest value, so the next
// AdvanceTo or Record sets them.
void StatsModel::LinkRows() {
    m_statsOf.assign(m_rows.size(), nullptr);
    m_reached.assign(m_rows.size(), std::numeric_limits<std::int64_t>::min());
    m_lastOutcome.assign(m_rows.size(), std::numeric_limits<std::int64_t>::min());
    for (auto& [id, stats] : m_stats) m_statsOf[m_rowOf.at(id)] = &stats;
}

// m_inChanged keeps m_changed free of duplicates. m_stale is set on every call, so the cached
// summary is recomputed even if the row is already queued.
void StatsModel::MarkChanged(std::size_t row) {
    m_stale[row] = 1;
    if (m_inChanged[row] != 0) return;
    m_inChanged[row] = 1;
    m_changed.push_back(row);
}

void StatsModel::MarkAllChanged() {
    for (std::size_t row = 0; row < m_rows.size(); ++row) MarkChanged(row);
}

// Recomputes the summary only when the row is stale. Several columns of one row then cost one
// Summary call.
const TargetSummary& StatsModel::Shown(std::size_t row) const {
    if (m_stale[row] != 0) {
        m_summaries[row] = Summary(m_rows[row].id);
        m_stale[row] = 0;
    }
    return m_summaries[row];
}

void StatsModel::BeginSeeding() {
    m_seeding = true;
    m_keptAside.clear();
}

// Adds the history-only rows whose ids are not listed yet, then rebuilds every row.
void StatsModel::SetHistoryRows(const std::vector<std::pair<TargetId, QString>>& historyOnly) {
    for (const auto& row : historyOnly) {
        const auto same = [&row](const auto& known) { return known.first == row.first; };
        if (std::none_of(m_historyOnly.begin(), m_historyOnly.end(), same)) m_historyOnly.push_back(row);
    }
    // Passes a copy, so the argument does not alias the member that SetTargets assigns.
    SetTargets(std::vector<std::pair<TargetId, QString>>(m_liveTargets));
}

// Call after BeginSeeding. It changes, and then moves out of, the TargetStats that earlier points
// to. Only ids with a row and non-null statistics are seeded.
void StatsModel::Seed(const std::vector<std::pair<TargetId, std::shared_ptr<TargetStats>>>& earlier,
                      const std::vector<std::pair<TargetId, QString>>& historyOnly) {
    SetHistoryRows(historyOnly);
    std::unordered_map<TargetId, TargetStats*> seeds;
    for (auto& [id, stats] : earlier) {
        if (stats && m_rowOf.contains(id)) seeds.emplace(id, stats.get());
    }
    // The run's own outcomes come after the earlier ones, in the order they came.
    for (const Kept& kept : m_keptAside) {
        // Replaying the kept outcomes makes the seeded statistics contain this run's outcomes as
        // well. Replacing the run's own statistics below therefore loses nothing.
        if (const auto seed = seeds.find(kept.id); seed != seeds.end()) seed->second->Add(kept.second, kept.outcome);
    }
    // Targets with no earlier statistics keep the ones built from this run's outcomes.
    for (const auto& [id, stats] : seeds) m_stats[id] = std::move(*stats);
    LinkRows();
    m_seeding = false;
    m_keptAside.clear();
    MarkAllChanged();
    Refresh();
}

// Until SetWindow, Summary serves these fixed figures instead of live statistics. An id missing
// from them shows an empty summary. Rebuilding the rows through SetHistoryRows marks every row
// stale.
void StatsModel::SetSnapshot(std::unordered_map<TargetId, TargetSummary> summaries,
                             const std::vector<std::pair<TargetId, QString>>& historyOnly) {
    m_snapshot = std::move(summaries);
    SetHistoryRows(historyOnly);
}

void StatsModel::AdvanceTo(std::int64_t second) {
    // Each target's windows move on their own as its outcomes come; this is for the rows no outcome
    // reaches (paused, answered late, read from the history), and costs a comparison for the others. A row
    // that had its outcome of the second before is being sampled: its outcome of this second comes within
    // the probe's timeout and moves its windows then. Moving them now as well cost a cache miss on every
    // target's statistics every tick, and a figure shown in between would only be a second behind.
    for (std::size_t row = 0; row < m_rows.size(); ++row) {
        // For example, at second 100 a row with m_lastOutcome 99 is skipped by the next test. A
        // row with m_lastOutcome 97 is moved to 100 here.
        if (second <= m_reached[row]) continue;
        // Only rows that have statistics are advanced. A row without them just records the second.
        if (second - 1 <= m_lastOutcome[row]) continue;
        m_reached[row] = second;
        if (m_statsOf[row] != nullptr && m_statsOf[row]->AdvanceTo(second)) MarkChanged(row);
    }
    Refresh();
}

void StatsModel::SetWindow(StatsWindow window) {
    m_window = window;
    m_snapshot.reset();
    MarkAllChanged();
    Refresh();
}

// The snapshot, when present, takes precedence over live statistics.
TargetSummary StatsModel::Summary(TargetId id) const {
    if (m_snapshot) {
        const auto figures = m_snapshot->find(id);
        return figures == m_snapshot->end() ? TargetSummary{} : figures->second;
    }
    const auto found = m_stats.find(id);
    return found == m_stats.end() ? TargetSummary{} : found->second.Summary(m_window);
}

void StatsModel::Refresh() {
    // While hidden, changes pile up in m_changed and the rows stay stale. The first Refresh after
    // SetShown(true) reports them all.
    if (!m_shownToUser || m_changed.empty()) return;
    // One notice for the stretch of rows that changed: the views read again only the rows they show.
    const auto [first, last] = std::minmax_element(m_changed.begin(), m_changed.end());
    // For example, changed rows {7, 2, 5} give one notice for rows 2 to 7. The title column is
    // left out because statistics never change it.
    const int top = static_cast<int>(*first);
    const int bottom = static_cast<int>(*last);
    for (const std::size_t row : m_changed) m_inChanged[row] = 0;
    m_changed.clear();
    // The proxy has a dynamic sort, so this notice also re-sorts it by kSortRole.
    emit dataChanged(index(top, kSent), index(bottom, kColumns - 1), {Qt::DisplayRole, kSortRole});
}

void StatsModel::SetShown(bool shown) {
    m_shownToUser = shown;
    Refresh();
}

int StatsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int StatsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

QVariant StatsModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const Row& row = m_rows[static_cast<std::size_t>(index.row())];
    if (role == kTargetRole) return QVariant::fromValue<quint64>(row.id);
    if (role == Qt::TextAlignmentRole) {
        return QVariant::fromValue(
            Qt::Alignment((index.column() == kTitle ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter));
    }
    // The sort role returns numbers as doubles, so the proxy compares values and not text.
    if (role != Qt::DisplayRole && role != kSortRole) return {};
    const bool sort = role == kSortRole;
    if (index.column() == kTitle) return row.title;
    const TargetSummary& s = Shown(static_cast<std::size_t>(index.row()));
    switch (index.column()) {
        case kSent:
            return sort ? QVariant(static_cast<double>(s.sent)) : QVariant(QString::number(s.sent));
        case kReceived:
            return sort ? QVariant(static_cast<double>(s.received)) : QVariant(QString::number(s.received));
        case kLoss:
            // With nothing sent, loss is missing rather than zero.
            if (sort) return s.sent > 0 ? QVariant(s.lossPercent) : QVariant(kMissing);
            return s.sent > 0 ? QString::number(s.lossPercent, 'f', 1) : QStringLiteral("—");
        case kLast:
            if (sort) {
                if (!s.last) return kMissing;
                // Failures sort above every round trip: they are the worst "last".
                return s.last->status == ProbeStatus::RoundTrip ? static_cast<double>(s.last->roundTripUs)
                                                                : std::numeric_limits<double>::max();
            }
            return s.last ? OutcomeShortText(*s.last) : QStringLiteral("—");
        case kMin:
            return sort ? QVariant(SortValue(s.minUs)) : QVariant(StatsMsText(s.minUs));
        case kAverage:
            return sort ? QVariant(SortValue(s.averageUs)) : QVariant(StatsMsText(s.averageUs));
        case kMedian:
            return sort ? QVariant(SortValue(s.medianUs)) : QVariant(StatsMsText(s.medianUs));
        case kP95:
            return sort ? QVariant(SortValue(s.p95Us)) : QVariant(StatsMsText(s.p95Us));
        case kMax:
            return sort ? QVariant(SortValue(s.maxUs)) : QVariant(StatsMsText(s.maxUs));
        case kJitter:
            return sort ? QVariant(SortValue(s.jitterUs)) : QVariant(StatsMsText(s.jitterUs));
        case kRun:
            return sort ? QVariant(static_cast<double>(s.failureRun)) : QVariant(QString::number(s.failureRun));
        default:
            return {};
    }
}

QVariant StatsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) return {};
    if (role == Qt::DisplayRole) {
        switch (section) {
            case kTitle:
                return tr("目标");
            case kSent:
                return tr("发送");
            case kReceived:
                return tr("接收");
            case kLoss:
                return tr("丢包%");
            case kLast:
                return tr("最近(毫秒)");
            case kMin:
                return tr("最小(毫秒)");
            case kAverage:
                return tr("平均(毫秒)");
            case kMedian:
                return tr("中位数(毫秒)");
            case kP95:
                return tr("P95(毫秒)");
            case kMax:
                return tr("最大(毫秒)");
            case kJitter:
                return tr("抖动(毫秒)");
            case kRun:
                return tr("连续失败");
            default:
                return {};
        }
    }
    // Gives a milliseconds tooltip to the sections from kLast through kJitter.
    if (role == Qt::ToolTipRole && section >= kLast && section <= kJitter) return tr("毫秒");
    return {};
}

StatsView::StatsView(StatsModel& model, QWidget* parent) : QWidget(parent), m_model(model) {
    m_picker = new QComboBox(this);
    const std::pair<StatsWindow, QString> windows[] = {
        {StatsWindow::OneMinute, tr("最近 1 分钟")}, {StatsWindow::TenMinutes, tr("最近 10 分钟")},
        {StatsWindow::OneHour, tr("最近 1 小时")},   {StatsWindow::OneDay, tr("最近 24 小时")},
        {StatsWindow::SinceStart, tr("启动以来")},
    };
    for (const auto& [window, caption] : windows) m_picker->addItem(caption, static_cast<int>(window));
    m_picker->addItem(tr("最近 7 天"), kLastWeek);
    m_picker->addItem(tr("最近 30 天"), kLastMonth);
    m_picker->addItem(tr("从…到…"), kChosenSpan);
    // This is set before the connect below, so the initial choice does not call SetWindow or emit
    // anything.
    m_picker->setCurrentIndex(m_picker->findData(static_cast<int>(model.Window())));
    connect(m_picker, &QComboBox::currentIndexChanged, this, [this](int item) {
        const int data = m_picker->itemData(item).toInt();
        // Any item data at or above kLastWeek is a history range left to the receiver of
        // HistoryRangeChosen. Lower values are StatsWindow values that the model applies itself.
        if (data >= kLastWeek) {
            emit HistoryRangeChosen(data);
        } else {
            m_note->clear();
            m_model.SetWindow(static_cast<StatsWindow>(data));
        }
    });
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("HistoryProgress"));
    m_progress->setRange(0, 100);
    m_progress->setFormat(tr("读取历史记录 %p%"));
    m_progress->hide();
    m_cancel = new QPushButton(tr("取消读取"), this);
    m_cancel->setObjectName(QStringLiteral("CancelHistoryRead"));
    m_cancel->hide();
    connect(m_cancel, &QPushButton::clicked, this, &StatsView::CancelRequested);
    m_note = new QLabel(this);
    m_note->setWordWrap(true);

    m_sorted = new QSortFilterProxyModel(this);
    m_sorted->setSourceModel(&model);
    m_sorted->setSortRole(StatsModel::kSortRole);
    m_sorted->setDynamicSortFilter(true);

    m_table = new QTableView(this);
    m_table->setModel(m_sorted);
    m_table->setSortingEnabled(true);
    // Column -1 turns sorting off, so the proxy keeps the source model's row order.
    m_table->sortByColumn(-1, Qt::AscendingOrder);  // list order until the user picks a column
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setWordWrap(false);
    m_table->verticalHeader()->hide();
    // Compact rows: a line of text and a pixel each side, so 50 targets fit on an ordinary screen.
    const int rowHeight = m_table->fontMetrics().height() + 2;
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setMinimumSectionSize(rowHeight);
    m_table->verticalHeader()->setDefaultSectionSize(rowHeight);
    // Fixed widths rather than fitted ones: fitting would measure every row again on each tick's update. Each
    // is as wide as its caption (in either language, with the sort mark) and the widest text it can show.
    m_table->setColumnWidth(StatsModel::kTitle, m_table->fontMetrics().horizontalAdvance(QLatin1Char('M')) * 12);
    // "99999.9" covers the time columns and "100.0" the loss column. Only the last-outcome column
    // must also fit the failure words.
    QStringList widest = {QStringLiteral("99999.9"), QStringLiteral("100.0")};
    for (const ProbeStatus status : {ProbeStatus::Timeout, ProbeStatus::Unreachable, ProbeStatus::NameNotFound,
                                     ProbeStatus::SendFailed, ProbeStatus::NotPermitted}) {
        widest << OutcomeShortText(ProbeOutcome::Failed(status));
    }
    for (int column = StatsModel::kTitle + 1; column < StatsModel::kColumns; ++column) {
        int width = m_table->horizontalHeader()->sectionSizeHint(column);
        // Every column other than kLast is sized to the first sample only. Each width is at least
        // the header's hint, plus 12 pixels of padding around the text.
        const QStringList& texts = column == StatsModel::kLast ? widest : QStringList{widest.first()};
        for (const QString& text : texts) width = std::max(width, m_table->fontMetrics().horizontalAdvance(text) + 12);
        m_table->setColumnWidth(column, width);
    }

    auto choose = [this](const QModelIndex& index) {
        // The target id is read through kTargetRole, so it stays correct whichever way the proxy
        // has sorted the rows.
        if (index.isValid()) emit TargetChosen(index.data(StatsModel::kTargetRole).value<quint64>());
    };
    connect(m_table, &QTableView::clicked, this, choose);
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_table, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const QModelIndex index = m_table->indexAt(at);
        if (!index.isValid()) return;
        const auto id = index.data(StatsModel::kTargetRole).value<quint64>();
        QMenu menu(this);
        QAction* path = menu.addAction(UiText(kPathViewCaption));
        // exec blocks until the menu closes and returns the chosen action. Only choosing the path
        // action emits.
        if (menu.exec(m_table->viewport()->mapToGlobal(at)) == path) emit PathRequested(id);
    });
    connect(m_table, &QTableView::activated, this, choose);

    auto* top = new QHBoxLayout;
    auto* label = new QLabel(tr("时段(&W):"), this);
    label->setBuddy(m_picker);
    top->addWidget(label);
    top->addWidget(m_picker);
    top->addWidget(m_progress);
    top->addWidget(m_cancel);
    top->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addLayout(top);
    layout->addWidget(m_note);
    layout->addWidget(m_table);
}

// With no value, both the progress bar and the cancel button are hidden. With a value, both are
// shown and the bar is set to that percentage.
void StatsView::ShowLoading(std::optional<int> percent) {
    m_progress->setVisible(percent.has_value());
    m_cancel->setVisible(percent.has_value());
    if (percent) m_progress->setValue(*percent);
}

void StatsView::SetNote(const QString& note) {
    m_note->setText(note);
}

// Changing the current item fires currentIndexChanged, so picking a StatsWindow this way also
// clears the note and sets the model's window. A window with no item changes nothing.
void StatsView::ShowWindowPicked(StatsWindow window) {
    const int item = m_picker->findData(static_cast<int>(window));
    if (item >= 0) m_picker->setCurrentIndex(item);
}

}  // namespace tarvelin
