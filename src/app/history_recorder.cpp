#include "app/history_recorder.h"

#include <QMessageBox>
#include <QPointer>
#include <algorithm>

#include "app/menu_texts.h"
#include "app/results_model.h"
#include "monitor/cell_code.h"

namespace tarvelin {

namespace {

// Results still reach a row this many rows after it was inserted (a late reply lands a tick late).
constexpr std::size_t kOpenRows = 8;

}  // namespace

HistoryRecorder::HistoryRecorder(ResultsModel& model, const TargetList& targets, HistoryOptions options,
                                 QWidget* parent)
    : QObject(parent), m_model(model), m_targets(targets), m_file(options.file) {
    m_lastStatus.file = m_file;
    m_clock = options.clock ? options.clock : HistoryClock(SystemClockMs);
    m_keep.days = options.retention.fullResolutionDays;
    m_keep.limitMb = static_cast<int>(options.retention.budgetBytes >> 20);
    m_askKeep = [parent = QPointer<QWidget>(parent)](const HistoryKeep& current) {
        return AskHistoryKeep(parent, current);
    };
    m_notify = [parent = QPointer<QWidget>(parent)](const QString& text) {
        auto* notice =
            new QMessageBox(QMessageBox::Warning, QString::fromUtf8(kWindowCaption), text, QMessageBox::Ok, parent);
        notice->setObjectName(QStringLiteral("HistoryNotice"));
        notice->setWindowModality(Qt::NonModal);
        notice->setAttribute(Qt::WA_DeleteOnClose);
        notice->show();
    };
    m_ask = [parent = QPointer<QWidget>(parent)](const QString& question) {
        return QMessageBox::question(parent, QString::fromUtf8(kWindowCaption), question,
                                     QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
    };
    // The writer thread reports here; the report crosses to the UI thread as a value, and one that arrives
    // after the recorder is gone is dropped with it.
    options.onStatus = [this](const HistoryStatus& status) {
        QMetaObject::invokeMethod(
            this, [this, status] { OnStatus(status); }, Qt::QueuedConnection);
    };
    connect(&m_model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { OnRowsInserted(first, last); });
    m_history = std::make_unique<History>(std::move(options));
}

HistoryRecorder::~HistoryRecorder() = default;

void HistoryRecorder::OnRowsInserted(int first, int last) {
    const ResultsLog& log = m_model.Log();
    for (int row = last; row >= first; --row) {
        const RowSerial serial = log.SerialOf(row);
        const std::optional<DateTime> when = log.RowTime(row);
        if (serial == 0 || !when) continue;
        // Rows are made as their tick comes, so the history's clock says which of the two moments a local
        // time names in the hour the clocks go back.
        const std::int64_t reading = UnixMsOfLocal(*when);
        const std::int64_t timeMs = UnixMsOfLocal(*when, m_clock());
        if (timeMs != reading) m_filedApart.emplace(serial, timeMs);
        // Targets removed since the last tick end their history now. This runs every tick for every target,
        // so the list is read once, sorted, and searched, rather than asked for each target's address.
        std::vector<TargetId> listed = m_targets.Ids();
        std::sort(listed.begin(), listed.end());
        for (auto it = m_liveTargets.begin(); it != m_liveTargets.end();) {
            if (std::binary_search(listed.begin(), listed.end(), *it)) {
                ++it;
            } else {
                m_history->RemoveTarget(*it, timeMs);
                it = m_liveTargets.erase(it);
            }
        }
        std::vector<TargetId> ids;
        ids.reserve(static_cast<std::size_t>(std::max(log.ColumnCount() - 1, 0)));
        for (int column = 1; column < log.ColumnCount(); ++column) {
            const TargetId id = log.ColumnTarget(column);
            if (id == 0) continue;
            if (m_liveTargets.insert(id).second) {
                m_history->AddTarget(id, log.ColumnCaption(column), m_targets.AddressOf(id).value_or(std::string()),
                                     timeMs);
            }
            ids.push_back(id);
        }
        OpenRow open{serial, nullptr, ids.size(), timeMs};
        if (!m_openRows.empty() && ids == m_lastColumns) {
            open.targets = m_openRows.back().targets;
        } else {
            auto sorted = std::make_shared<std::vector<TargetId>>(ids);
            std::sort(sorted->begin(), sorted->end());
            open.targets = std::move(sorted);
            m_lastColumns = ids;
        }
        m_history->BeginRow(serial, timeMs, std::move(ids));
        m_openRows.push_back(std::move(open));
        if (m_openRows.size() > kOpenRows) m_openRows.pop_front();
    }
}

std::int64_t HistoryRecorder::FiledMs(RowSerial serial, const DateTime& when) const {
    // The newest rows, asked for as they come, are answered without turning their time round again.
    for (auto open = m_openRows.rbegin(); open != m_openRows.rend(); ++open) {
        if (open->serial == serial) return open->timeMs;
    }
    const auto apart = m_filedApart.find(serial);
    return apart != m_filedApart.end() ? apart->second : UnixMsOfLocal(when);
}

void HistoryRecorder::RecordResults(const std::vector<SampleResult>& batch) {
    // A batch holds the results of a few rows at most: the cells go in one call per row.
    std::vector<std::pair<OpenRow*, std::vector<std::pair<TargetId, CellCode>>>> rows;
    for (const SampleResult& result : batch) {
        // What the grid dropped the history drops too, so both, and what is read back, say the same.
        if (!m_model.LandedRowTime(result)) continue;
        const auto open = std::find_if(m_openRows.begin(), m_openRows.end(),
                                       [&result](const OpenRow& candidate) { return candidate.serial == result.row; });
        if (open == m_openRows.end() ||
            !std::binary_search(open->targets->begin(), open->targets->end(), result.target))
            continue;  // filed already
        auto row = std::find_if(rows.begin(), rows.end(), [&open](const auto& r) { return r.first == &*open; });
        if (row == rows.end()) row = rows.insert(rows.end(), {&*open, {}});
        row->second.emplace_back(result.target, EncodeCell(result.outcome));
        if (open->awaited > 0) --open->awaited;
    }
    for (auto& [open, cells] : rows) m_history->SetResults(open->serial, std::move(cells), open->awaited == 0);
}

void HistoryRecorder::OnStatus(const HistoryStatus& status) {
    const HistoryState before = m_lastStatus.state;
    m_lastStatus = status;
    if (status.state == before) return;
    const QString text = HistoryStatusText(status);
    if (!text.isEmpty() && m_notify) m_notify(text);
    emit StatusChanged(status.state);
}

}  // namespace tarvelin
