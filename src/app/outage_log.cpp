/*
 * Keeps one table of outage events: live records from this run, passed in through ApplyLive and
 * RefreshOpen, and earlier records read from the history file on a worker thread. OutageLogModel
 * stores every record in m_all. m_shown holds the indexes that pass the current filter, sorted
 * newest first, and each change rebuilds it with a model reset. OutageLogWindow turns its target
 * and range pickers into that filter. It runs Reload on a thread and hands the result back through
 * a queued call to OnRead, where a generation number drops stale reads. It copies the rows to the
 * clipboard as tab-separated text and exports them as CSV or JSON Lines.
 */
#include "app/outage_log.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QStandardPaths>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <map>

#include "app/export_command.h"
#include "app/history_recorder.h"
#include "app/history_view.h"
#include "app/latency_plot.h"
#include "monitor/event_text.h"
#include "timefmt/iso_time.h"

namespace tarvelin {

namespace {

// Earlier events read at most; the newest of them. Far more than years of a flapping link leave.
constexpr std::size_t kMostEarlierEvents = 100000;
// Milliseconds in an hour; the hour, day and week spans and the default chosen span are built from
// it.
constexpr std::int64_t kHourMs = 3'600'000;

// Stored as each range item's data, so ApplyFilter and OnRangeChosen read the item's data and not
// its position in the box.
enum RangeItem { kAllTime, kLastHour, kLastDay, kLastWeek, kChosen };

// Gives an empty string for a kind not listed here.
QString KindText(EventKind kind) {
    switch (kind) {
        case EventKind::Outage:
            return OutageLogModel::tr("中断");
        case EventKind::HighLatency:
            return OutageLogModel::tr("高延迟");
        case EventKind::AllFailing:
            return OutageLogModel::tr("全部失败");
    }
    return {};
}

// Rounds toward minus infinity, so -1 ms gives (-1 - 999) / 1000 = -1 s and not 0. It keeps the
// first 19 characters and puts a space for the 'T'; a failed conversion gives an empty cell.
QString TimeText(std::int64_t unixMs) {
    const std::int64_t seconds = unixMs >= 0 ? unixMs / 1000 : (unixMs - 999) / 1000;
    return QString::fromStdString(IsoLocalTime(seconds).value_or(std::string()))
        .left(19)
        .replace(QLatin1Char('T'), QLatin1Char(' '));
}

// A tab or line break inside a cell would split it into extra cells or rows of the copied
// tab-separated text.
QString CellForCopy(QString text) {
    text.replace(QLatin1Char('\t'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return text;
}

// Fixed three decimals for non-negative values: 12345 gives "12" + "." + "1345" without its first
// digit = "12.345", and 7 gives "0.007".
std::string Thousandths(std::int64_t value) {
    return std::to_string(value / 1000) + '.' + std::to_string(1000 + value % 1000).substr(1);
}

// The live record of the event with that id and start in `all` (a begin, or the end that replaced it).
template <typename Entries>
auto FindLiveIn(Entries& all, std::uint64_t id, std::int64_t startMs) {
    // Records read from the file are never matched, only live ones. The template serves both the
    // const and the mutable m_all.
    return std::find_if(all.begin(), all.end(), [id, startMs](const OutageLogEntry& known) {
        return known.live && known.event.id == id && known.event.startMs == startMs;
    });
}

// The span is half-open: with span [1000, 2000), an event from 500 to 1000 overlaps because its
// end is at or after 1000. An event starting at 2000 does not overlap. An event not yet ended
// overlaps once it started before the span's end.
bool Overlaps(const WatchEvent& event, const std::pair<std::int64_t, std::int64_t>& span) {
    return event.startMs < span.second && (!event.endMs || *event.endMs >= span.first);
}

}  // namespace

// Empty when the event has no duration. Under a minute it shows whole seconds; otherwise H:MM:SS
// with unbounded hours, e.g. 3,725,000 ms gives 3725 s and "1:02:05". Milliseconds are dropped.
QString EventDurationText(const WatchEvent& event) {
    const std::optional<std::int64_t> duration = event.DurationMs();
    if (!duration) return {};
    const std::int64_t seconds = *duration / 1000;
    if (seconds < 60) return OutageLogModel::tr("%1 秒").arg(seconds);
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

OutageLogModel::OutageLogModel(QObject* parent) : QAbstractTableModel(parent) {}

// The model is flat: a valid parent has no children.
int OutageLogModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_shown.size());
}

int OutageLogModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

// Shared by data() and RowsText, so copied text matches what the table shows.
QString OutageLogModel::Cell(const OutageLogEntry& entry, int column) const {
    const WatchEvent& event = entry.event;
    switch (column) {
        case kStart:
            return TimeText(event.startMs);
        case kEnd:
            return event.endMs ? TimeText(*event.endMs) : tr("未结束");
        case kDuration:
            // An open live event shows its length so far, measured to the last tick RefreshOpen
            // reported, with the in-progress mark. In other cases the event's own duration text is
            // used.
            if (!event.endMs && entry.live && m_lastTickMs > event.startMs) {
                WatchEvent sofar = event;
                sofar.endMs = m_lastTickMs;
                return tr("%1（进行中）").arg(EventDurationText(sofar));
            }
            return EventDurationText(event);
        case kTarget:
            // A whole-link failure names how many targets it covered instead of a title.
            return event.kind == EventKind::AllFailing ? tr("全部 %1 个目标").arg(event.targets) : entry.title;
        case kKind:
            return KindText(event.kind);
        case kFailures:
            // Average and limit are kept in microseconds and shown in ms, e.g. 150250 gives
            // "150.250".
            if (event.kind == EventKind::HighLatency) {
                return tr("平均 %1 ms，界限 %2 ms")
                    .arg(QString::fromStdString(Thousandths(event.averageUs)),
                         QString::fromStdString(Thousandths(entry.limitUs)));
            }
            return QString::fromStdString(EventFailuresText(event));
        default:
            return {};
    }
}

QVariant OutageLogModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const OutageLogEntry& entry = Entry(index.row());
    if (role == Qt::DisplayRole) return Cell(entry, index.column());
    // Hovering a target cell shows the target's address.
    if (role == Qt::ToolTipRole && index.column() == kTarget) return entry.address;
    return {};
}

QVariant OutageLogModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
        case kStart:
            return tr("开始");
        case kEnd:
            return tr("结束");
        case kDuration:
            return tr("时长");
        case kTarget:
            return tr("目标");
        case kKind:
            return tr("类型");
        case kFailures:
            return tr("失败");
        default:
            return {};
    }
}

// Replaces the earlier records from any previous read and keeps the live ones. After the erase,
// the first `live` records of m_all are exactly the live ones. Only those are compared, so new
// file entries are not checked against each other.
void OutageLogModel::SetEarlier(std::vector<OutageLogEntry> entries) {
    std::erase_if(m_all, [](const OutageLogEntry& entry) { return !entry.live; });
    const std::size_t live = m_all.size();
    for (OutageLogEntry& entry : entries) {
        // The file holds this run's events too: the live record of one is the newer word on it.
        const bool shownLive = std::any_of(m_all.begin(), m_all.begin() + static_cast<std::ptrdiff_t>(live),
                                           [&](const OutageLogEntry& known) {
                                               // Matched on kind, key and start. A file record that
                                               // matches a live record is dropped, because the live
                                               // record is kept instead.
                                               return known.event.kind == entry.event.kind && known.key == entry.key &&
                                                      known.event.startMs == entry.event.startMs;
                                           });
        if (shownLive) continue;
        entry.live = false;
        m_all.push_back(std::move(entry));
    }
    Rebuild();
}

// The end of an event overwrites its begin record, found by id and start. Otherwise the record is
// appended. Both paths mark it live and rebuild the view.
void OutageLogModel::ApplyLive(const OutageLogEntry& entry) {
    const auto same = FindLiveIn(m_all, entry.event.id, entry.event.startMs);
    OutageLogEntry& kept = same != m_all.end() ? (*same = entry) : m_all.emplace_back(entry);
    kept.live = true;
    Rebuild();
}

// The pointer stays valid only until m_all next grows or is erased from, since vector storage may
// move.
const OutageLogEntry* OutageLogModel::FindLive(std::uint64_t id, std::int64_t startMs) const {
    const auto found = FindLiveIn(m_all, id, startMs);
    return found != m_all.end() ? &*found : nullptr;
}

// Stores the last tick, so open durations advance. Events with no live record are ignored, as are
// events whose record has already ended. A late snapshot therefore never reopens an ended event.
void OutageLogModel::RefreshOpen(const std::vector<WatchEvent>& open, std::int64_t lastTickMs) {
    m_lastTickMs = lastTickMs;
    for (const WatchEvent& now : open) {
        const auto same = FindLiveIn(m_all, now.id, now.startMs);
        if (same == m_all.end() || same->event.endMs) continue;
        // The comment says why even an unchanged count is copied.
        same->event = now;  // its length so far moves on even when its counts stay
        const auto at = static_cast<std::size_t>(same - m_all.begin());
        const auto shown = std::find(m_shown.begin(), m_shown.end(), at);
        if (shown == m_shown.end()) continue;
        // Rows are updated through dataChanged rather than a reset, so the selection and scroll
        // position survive each tick.
        const int row = static_cast<int>(shown - m_shown.begin());
        emit dataChanged(index(row, 0), index(row, kColumns - 1));
    }
}

void OutageLogModel::SetFilter(const OutageLogFilter& filter) {
    m_filter = filter;
    Rebuild();
}

// m_shown holds indexes into m_all. The reset also fires the window's modelReset handler, which
// refreshes the target picker and the event count.
void OutageLogModel::Rebuild() {
    beginResetModel();
    m_shown.clear();
    for (std::size_t i = 0; i < m_all.size(); ++i) {
        const OutageLogEntry& entry = m_all[i];
        if (m_filter.target && entry.key != *m_filter.target) continue;
        if (m_filter.span && !Overlaps(entry.event, *m_filter.span)) continue;
        m_shown.push_back(i);
    }
    // Newest first; of two that began together, the one begun later (the run's own order, then the file's).
    std::stable_sort(m_shown.begin(), m_shown.end(), [this](std::size_t a, std::size_t b) {
        const OutageLogEntry& x = m_all[a];
        const OutageLogEntry& y = m_all[b];
        if (x.event.startMs != y.event.startMs) return x.event.startMs > y.event.startMs;
        if (x.live != y.live) return x.live;
        return x.event.id > y.event.id;
    });
    endResetModel();
}

// Each distinct key in m_all order, with the first title seen. Filtered-out records count too, so
// the picker still lists every target. Whole-link failures have no target and are skipped.
std::vector<std::pair<TargetId, QString>> OutageLogModel::Targets() const {
    std::vector<std::pair<TargetId, QString>> targets;
    for (const OutageLogEntry& entry : m_all) {
        if (entry.event.kind == EventKind::AllFailing) continue;
        if (std::none_of(targets.begin(), targets.end(), [&](const auto& known) { return known.first == entry.key; })) {
            targets.emplace_back(entry.key, entry.title);
        }
    }
    return targets;
}

// No rows means every shown row. The rows are sorted and duplicates removed, e.g. {3, 1, 3} copies
// rows 1 then 3. Out-of-range rows are skipped. Each line ends with '\n'.
QString OutageLogModel::RowsText(std::vector<int> rows) const {
    if (rows.empty()) {
        for (int row = 0; row < rowCount(); ++row) rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    QString text;
    for (const int row : rows) {
        if (row < 0 || row >= rowCount()) continue;
        QStringList cells;
        for (int column = 0; column < kColumns; ++column) cells << CellForCopy(Cell(Entry(row), column));
        text += cells.join(QLatin1Char('\t')) + QLatin1Char('\n');
    }
    return text;
}

// Exports the shown rows in their shown order, so the filter applies. CSV lines end in CRLF, and
// each JSON line comes from EventJson.
std::string OutageLogModel::ExportText(ExportFormat format) const {
    std::string text;
    if (format == ExportFormat::Csv) {
        // The JSON lines' fields as columns, failures one column per kind.
        text =
            "event,state,id,title,host,targets,start,end,duration_s,timeout,unreachable,name-not-found,"
            "send-failed,not-permitted,limit_ms,average_ms,ended\r\n";
    }
    for (int row = 0; row < rowCount(); ++row) {
        const OutageLogEntry& entry = Entry(row);
        const WatchEvent& event = entry.event;
        EventSubject subject;
        // Whole-link failures leave title and host empty.
        if (event.kind != EventKind::AllFailing) {
            subject.title = entry.title.toStdString();
            subject.host = entry.address.toStdString();
        }
        if (format == ExportFormat::JsonLines) {
            text += EventJson(event, subject, entry.limitUs);
            continue;
        }
        // Same downward rounding as TimeText, but the full local ISO string is kept.
        const auto time = [](std::int64_t ms) {
            const std::int64_t seconds = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
            return IsoLocalTime(seconds).value_or(std::string());
        };
        // These nine fields, plus five failure counts and three more fields, make the header's 17
        // columns. Any change must keep both in step.
        std::vector<std::string> fields = {std::string(EventKindName(event.kind)),
                                           event.endMs ? "end" : "begin",
                                           std::to_string(event.id),
                                           subject.title.value_or(""),
                                           subject.host.value_or(""),
                                           event.kind == EventKind::AllFailing ? std::to_string(event.targets) : "",
                                           time(event.startMs),
                                           event.endMs ? time(*event.endMs) : "",
                                           event.endMs ? Thousandths(*event.DurationMs()) : ""};
        // Status values 1 to 5 fill the header's timeout to not-permitted columns in that order.
        for (int status = 1; status <= 5; ++status) {
            fields.push_back(std::to_string(event.Failures(static_cast<ProbeStatus>(status))));
        }
        const bool latency = event.kind == EventKind::HighLatency;
        fields.push_back(latency ? Thousandths(entry.limitUs) : "");
        fields.push_back(latency ? Thousandths(event.averageUs) : "");
        fields.emplace_back(EventEndName(event.end));
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i > 0) text += ',';
            // Each field goes through CsvField; commas and quotes inside titles depend on it.
            text += CsvField(fields[i]);
        }
        text += "\r\n";
    }
    return text;
}

// Children are parented to the window, including the model, so they are deleted with it.
OutageLogWindow::OutageLogWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("OutageLogWindow"));
    setWindowTitle(tr("中断记录"));
    // Esc closes the log as it closes the main window; an open list or date popup takes it first.
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this, &QWidget::close);
    m_model = new OutageLogModel(this);
    m_targets = new QComboBox(this);
    m_targets->setObjectName(QStringLiteral("OutageLogTarget"));
    m_range = new QComboBox(this);
    m_range->setObjectName(QStringLiteral("OutageLogRange"));
    m_range->addItem(tr("全部时间"), kAllTime);
    m_range->addItem(tr("最近一小时"), kLastHour);
    m_range->addItem(tr("最近一天"), kLastDay);
    m_range->addItem(tr("最近一周"), kLastWeek);
    m_range->addItem(tr("选择时段..."), kChosen);
    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("OutageLogTable"));
    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_note = new QLabel(this);
    m_note->setWordWrap(true);
    auto* copy = new QPushButton(tr("复制(&C)"), this);
    copy->setObjectName(QStringLiteral("OutageLogCopy"));
    auto* exportButton = new QPushButton(tr("导出(&E)..."), this);
    exportButton->setObjectName(QStringLiteral("OutageLogExport"));

    auto* filters = new QHBoxLayout;
    auto* targetLabel = new QLabel(tr("目标(&G):"), this);
    targetLabel->setBuddy(m_targets);
    auto* rangeLabel = new QLabel(tr("时段(&R):"), this);
    rangeLabel->setBuddy(m_range);
    filters->addWidget(targetLabel);
    filters->addWidget(m_targets, 1);
    filters->addWidget(rangeLabel);
    filters->addWidget(m_range, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_note, 1);
    buttons->addWidget(copy);
    buttons->addWidget(exportButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(filters);
    layout->addWidget(m_table, 1);
    layout->addLayout(buttons);
    resize(760, 420);
    // Fills the picker with just the all-targets item before any data arrives.
    SyncTargetPicker();

    // The default save question starts in the documents folder. It reports the chosen filter
    // through `filter` and returns an empty path on cancel. Tests can replace it.
    m_askSave = [](QWidget* owner, ExportFormat& filter) {
        const QString csv = tr("CSV (*.csv)");
        const QString jsonLines = tr("JSON Lines (*.jsonl)");
        QString chosen = csv;
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        QString path = QFileDialog::getSaveFileName(owner, tr("导出中断记录"), folder + QStringLiteral("/outages.csv"),
                                                    csv + QStringLiteral(";;") + jsonLines, &chosen);
        filter = chosen == jsonLines ? ExportFormat::JsonLines : ExportFormat::Csv;
        return path;
    };
    // activated fires only on a user choice. Rebuilding the picker in SyncTargetPicker therefore
    // does not reapply the filter.
    connect(m_targets, &QComboBox::activated, this, &OutageLogWindow::ApplyFilter);
    connect(m_range, &QComboBox::activated, this, &OutageLogWindow::OnRangeChosen);
    connect(copy, &QPushButton::clicked, this, &OutageLogWindow::CopyRows);
    // Ctrl+C in the log copies its selected events, as the button does.
    auto* copyKey = new QAction(this);
    copyKey->setShortcut(QKeySequence::Copy);
    // Ctrl+C works while focus is anywhere inside this window.
    copyKey->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(copyKey);
    connect(copyKey, &QAction::triggered, this, &OutageLogWindow::CopyRows);
    connect(exportButton, &QPushButton::clicked, this, &OutageLogWindow::ExportCommand);
    connect(m_table, &QTableView::clicked, this, [this](const QModelIndex& index) {
        if (index.isValid()) emit EventChosen(m_model->Entry(index.row()));
    });
    // While a read is pending, the loading note stays; otherwise the note shows the shown-row
    // count.
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        SyncTargetPicker();
        if (!m_loading) m_note->setText(tr("%n 个事件", nullptr, m_model->rowCount()));
    });
}

// Joins even finished threads that Reload has not yet pruned.
OutageLogWindow::~OutageLogWindow() {
    // A read of the events is one indexed query: waiting for it is short.
    for (const std::unique_ptr<Job>& job : m_jobs) job->thread.join();
}

void OutageLogWindow::Reload() {
    // Finished jobs are joined and dropped here so m_jobs does not grow with every reload.
    std::erase_if(m_jobs, [](const std::unique_ptr<Job>& job) {
        if (!job->done) return false;
        job->thread.join();
        return true;
    });
    if (m_source.file.empty()) return;
    m_loading = true;
    m_note->setText(tr("正在读取历史记录..."));
    // Only the result tagged with the newest generation is applied by OnRead.
    const std::uint64_t generation = ++m_generation;
    auto job = std::make_unique<Job>();
    Job* raw = job.get();
    raw->thread = std::thread([this, raw, generation, file = m_source.file] {
        std::vector<StoredEvent> events;
        std::vector<HistoryTargetInfo> targets;
        bool failed = false;
        HistoryReader reader;
        // A file that cannot be opened counts as a failure only if it exists. A missing file just
        // means no history yet.
        if (reader.Open(file)) {
            // Reads the whole time range, capped at kMostEarlierEvents.
            events = reader.Events(INT64_MIN, INT64_MAX, kMostEarlierEvents, &failed);
            targets = reader.Targets();
        } else {
            failed = std::filesystem::exists(file);
        }
        // The window outlives this thread (its destructor joins it), so the queued call reaches it or dies
        // with it.
        QMetaObject::invokeMethod(
            this,
            [this, events = std::move(events), targets = std::move(targets), failed, generation]() mutable {
                OnRead(std::move(events), targets, failed, generation);
            },
            Qt::QueuedConnection);
        raw->done = true;
    });
    m_jobs.push_back(std::move(job));
}

void OutageLogWindow::OnRead(std::vector<StoredEvent> events, const std::vector<HistoryTargetInfo>& targets,
                             bool failed, std::uint64_t generation) {
    // A stale read returns early and leaves m_loading set, since the newer read will clear it.
    if (generation != m_generation) return;  // a newer read is on its way
    m_loading = false;
    std::map<HistoryTargetId, const HistoryTargetInfo*> byId;
    for (const HistoryTargetInfo& target : targets) byId.emplace(target.id, &target);
    std::vector<const HistoryTargetInfo*> infos;
    // The reserve means push_back never reallocates, so the pointers to unknown's elements kept in
    // infos stay valid.
    std::vector<HistoryTargetInfo> unknown;  // a target row that has gone: kept under its number
    unknown.reserve(events.size());
    for (const StoredEvent& stored : events) {
        const auto found = byId.find(static_cast<HistoryTargetId>(stored.event.target));
        if (found != byId.end()) {
            infos.push_back(found->second);
        } else {
            // A placeholder carrying only the stored target number.
            unknown.push_back(HistoryTargetInfo{static_cast<HistoryTargetId>(stored.event.target), {}, {}, 0, {}});
            infos.push_back(&unknown.back());
        }
    }
    // Without keysOf, every key is 0. If keysOf returns fewer keys than events, the rest fall back
    // to HistoryOnlyKey.
    const std::vector<TargetId> keys =
        m_source.keysOf ? m_source.keysOf(infos) : std::vector<TargetId>(infos.size(), TargetId{0});
    std::vector<OutageLogEntry> entries;
    for (std::size_t i = 0; i < events.size(); ++i) {
        OutageLogEntry entry;
        entry.event = events[i].event;
        entry.limitUs = events[i].limitUs;
        // Whole-link failures get no key, title or address.
        if (entry.event.kind != EventKind::AllFailing) {
            entry.key = i < keys.size() ? keys[i] : HistoryOnlyKey(static_cast<HistoryTargetId>(entry.event.target));
            entry.title = QString::fromStdString(infos[i]->title);
            entry.address = QString::fromStdString(infos[i]->address);
        }
        entries.push_back(std::move(entry));
    }
    // m_loading is already false, so the reset this triggers writes the count. A failure note set
    // afterwards replaces it.
    m_model->SetEarlier(std::move(entries));
    if (failed) {
        m_note->setText(
            tr("无法读取历史记录文件 %1。这里只显示本次运行的事件；请确保该文件可以读取，然后重新打开中断记录。")
                .arg(QString::fromStdString(m_source.file.string())));
    }
    emit Loaded();
}

// Restores the previous choice by its data. The all-targets item has none, so its data is invalid
// and it maps to index 0. A target no longer listed gives -1, which becomes 0.
void OutageLogWindow::SyncTargetPicker() {
    const QVariant current = m_targets->currentData();
    m_targets->clear();
    m_targets->addItem(tr("全部目标"));
    for (const auto& [key, title] : m_model->Targets()) m_targets->addItem(title, QVariant::fromValue<quint64>(key));
    const int again = current.isValid() ? m_targets->findData(current) : 0;
    m_targets->setCurrentIndex(std::max(0, again));
}

void OutageLogWindow::OnRangeChosen(int item) {
    // The dialog opens on the last chosen span, its stored end shown one second earlier, or on the
    // last 24 hours. A cancel keeps the previous span. If no span was ever chosen, m_chosenSpan
    // stays empty and no time limit applies.
    if (m_range->itemData(item).toInt() == kChosen) {
        const std::int64_t now = m_source.clock ? m_source.clock() : SystemClockMs();
        const std::int64_t from = m_chosenSpan ? m_chosenSpan->first : now - kHourMs * 24;
        const std::int64_t to = m_chosenSpan ? m_chosenSpan->second - 1000 : now;
        if (const auto span = AskTimeSpan(this, from, to)) m_chosenSpan = span;
    }
    ApplyFilter();
}

// The all-targets item has no data and sets no target filter. With now = 10,000,000 ms, the last
// hour gives [6,400,000, INT64_MAX).
void OutageLogWindow::ApplyFilter() {
    OutageLogFilter filter;
    const QVariant target = m_targets->currentData();
    if (target.isValid()) filter.target = target.value<quint64>();
    const std::int64_t now = m_source.clock ? m_source.clock() : SystemClockMs();
    switch (m_range->currentData().toInt()) {
        // Open towards the future: events that come while it is chosen belong to the last hour too.
        case kLastHour:
            filter.span = std::pair{now - kHourMs, INT64_MAX};
            break;
        case kLastDay:
            filter.span = std::pair{now - kHourMs * 24, INT64_MAX};
            break;
        case kLastWeek:
            filter.span = std::pair{now - kHourMs * 24 * 7, INT64_MAX};
            break;
        case kChosen:
            filter.span = m_chosenSpan;
            break;
        default:
            break;
    }
    m_model->SetFilter(filter);
}

// With nothing selected, RowsText copies every shown row. Empty text leaves the clipboard
// untouched.
void OutageLogWindow::CopyRows() {
    std::vector<int> rows;
    for (const QModelIndex& index : m_table->selectionModel()->selectedRows()) rows.push_back(index.row());
    const QString text = m_model->RowsText(rows);
    if (!text.isEmpty()) QApplication::clipboard()->setText(text);
}

// False when the dialog is cancelled. The format comes from ExportFormatOfName given the path and
// the dialog's filter.
bool OutageLogWindow::ExportCommand() {
    ExportFormat filter = ExportFormat::Csv;
    QString path = m_askSave ? m_askSave(this, filter) : QString();
    if (path.isEmpty()) return false;
    return ExportTo(path, ExportFormatOfName(path, filter));
}

// On failure, warns with the path and the error text; returns whether the file was written.
bool OutageLogWindow::ExportTo(const QString& path, ExportFormat format) {
    const ExportStatus status = ExportTextToFile(path.toStdString(), m_model->ExportText(format));
    if (!status.ok) {
        QMessageBox::warning(this, tr("导出中断记录"),
                             tr("无法写入 %1（%2）。请选择一个可以写入且有空余空间的文件夹，然后再导出一次。")
                                 .arg(path, QString::fromStdString(status.error)));
    }
    return status.ok;
}

}  // namespace tarvelin
