#include "app/history_recorder.h"

#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QSpinBox>
#include <algorithm>

#include "app/event_watch.h"
#include "app/main_window.h"
#include "app/menu_texts.h"
#include "app/results_model.h"
#include "app/view_menu.h"
#include "monitor/cell_code.h"
#include "settings/profile_file.h"
#include "settings/settings_keys.h"
#include "timefmt/iso_time.h"

namespace tarvelin {

namespace {

// Results still reach a row this many rows after it was inserted (a late reply lands a tick late).
constexpr std::size_t kOpenRows = 8;

}  // namespace

// The rule lives in the core (timefmt/iso_time.h), where the export and the prober use it too.
std::int64_t UnixMsOfLocal(const DateTime& when) {
    return UnixSecondsOfLocal(when) * 1000;
}

std::int64_t UnixMsOfLocal(const DateTime& when, std::int64_t nearMs) {
    // Readings are whole seconds at least half an hour apart, so the hint's milliseconds never decide.
    return UnixSecondsOfLocal(when, nearMs >= 0 ? nearMs / 1000 : (nearMs - 999) / 1000) * 1000;
}

QString HistoryStatusText(const HistoryStatus& status) {
    const QString file = QString::fromStdString(status.file.string());
    const QString detail = QString::fromStdString(status.detail);
    switch (status.state) {
        case HistoryState::Opening:
        case HistoryState::Recording:
            return {};
        case HistoryState::InUse:
            return HistoryRecorder::tr(
                       "历史记录文件 %1 正被另一个运行中的 Tarvelin 使用。本窗口继续采样，但样本不会存入历史记录。"
                       "要在这里记录历史，请关闭另一个 Tarvelin，然后重新启动 Tarvelin。")
                .arg(file);
        case HistoryState::Unwritable:
            return HistoryRecorder::tr(
                       "Tarvelin 无法写入历史记录文件 %1（%2）。采样继续，但样本不会存入历史记录。"
                       "请确保该文件夹可以写入，然后重新启动 Tarvelin。")
                .arg(file, detail);
        case HistoryState::DiskFull:
            return HistoryRecorder::tr(
                       "存放历史记录文件 %1 的磁盘已满。采样继续，最新的样本暂存在内存中；"
                       "腾出磁盘空间后，历史记录会自动继续。")
                .arg(file);
        case HistoryState::NewerVersion:
            return HistoryRecorder::tr(
                       "历史记录文件 %1 由更新版本的 Tarvelin 写入，本版本不会改动它。采样继续，但不保存历史记录。"
                       "要继续记录历史，请使用更新的版本。")
                .arg(file);
        case HistoryState::Damaged:
            return HistoryRecorder::tr(
                       "历史记录文件已损坏。它已被移到 %1，并已开始新的历史记录；采样继续。损坏的副本可以删除。")
                .arg(QString::fromStdString(status.movedAside.string()));
    }
    return {};
}

HistoryRetention RetentionOf(const HistoryKeep& keep) {
    HistoryRetention retention;
    retention.fullResolutionDays = keep.days;
    retention.summaryDays = std::max(retention.summaryDays, keep.days);
    retention.budgetBytes = std::int64_t{keep.limitMb} << 20;
    return retention;
}

HistoryKeep ReadHistoryKeep(const std::filesystem::path& file) {
    return HistoryKeepOf(ReadProfileString(file, kSettingsSection, kHistoryDaysKey, ""),
                         ReadProfileString(file, kSettingsSection, kHistoryLimitKey, ""));
}

std::optional<HistoryKeep> AskHistoryKeep(QWidget* parent, const HistoryKeep& current) {
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("HistoryKeepDialog"));
    dialog.setWindowTitle(HistoryRecorder::tr("历史记录保留"));
    auto* days = new QSpinBox(&dialog);
    days->setObjectName(QStringLiteral("HistoryDays"));
    days->setRange(kFewestHistoryDays, kMostHistoryDays);
    days->setValue(current.days);
    days->setSuffix(HistoryRecorder::tr(" 天"));
    auto* limit = new QSpinBox(&dialog);
    limit->setObjectName(QStringLiteral("HistoryLimit"));
    limit->setRange(kSmallestHistoryLimitMb, kLargestHistoryLimitMb);
    limit->setValue(current.limitMb);
    limit->setSuffix(QStringLiteral(" MB"));
    auto* form = new QFormLayout(&dialog);
    form->addRow(HistoryRecorder::tr("保留每秒样本的天数:"), days);
    form->addRow(HistoryRecorder::tr("历史记录文件上限:"), limit);
    auto* note =
        new QLabel(HistoryRecorder::tr("更早的样本以每分钟摘要保留一年。文件超过上限时，最早的先删除。"), &dialog);
    note->setWordWrap(true);
    form->addRow(note);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(buttons);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return HistoryKeep{days->value(), limit->value()};
}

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
    connect(&m_model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                OnDataChanged(topLeft.row(), bottomRight.row(), topLeft.column(), bottomRight.column());
            });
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
        // Targets removed since the last tick end their history now.
        for (auto it = m_liveTargets.begin(); it != m_liveTargets.end();) {
            if (m_targets.AddressOf(*it)) {
                ++it;
            } else {
                m_history->RemoveTarget(*it, timeMs);
                it = m_liveTargets.erase(it);
            }
        }
        OpenRow open{serial, {}};
        std::vector<TargetId> ids;
        for (int column = 1; column < log.ColumnCount(); ++column) {
            const TargetId id = log.ColumnTarget(column);
            if (id == 0) continue;
            if (m_liveTargets.insert(id).second) {
                m_history->AddTarget(id, log.ColumnCaption(column), m_targets.AddressOf(id).value_or(std::string()),
                                     timeMs);
            }
            open.places.emplace(id, static_cast<int>(ids.size()));
            ids.push_back(id);
        }
        m_history->BeginRow(serial, timeMs, std::move(ids));
        m_openRows.push_back(std::move(open));
        if (m_openRows.size() > kOpenRows) m_openRows.pop_front();
    }
}

std::int64_t HistoryRecorder::FiledMs(RowSerial serial, const DateTime& when) const {
    const auto apart = m_filedApart.find(serial);
    return apart != m_filedApart.end() ? apart->second : UnixMsOfLocal(when);
}

void HistoryRecorder::OnDataChanged(int top, int bottom, int left, int right) {
    const ResultsLog& log = m_model.Log();
    for (int row = top; row <= bottom; ++row) {
        const RowSerial serial = log.SerialOf(row);
        const auto open = std::find_if(m_openRows.begin(), m_openRows.end(),
                                       [serial](const OpenRow& candidate) { return candidate.serial == serial; });
        if (open == m_openRows.end()) continue;  // an old row: the history has it already
        std::vector<std::pair<TargetId, CellCode>> cells;
        for (int column = std::max(left, 1); column <= right; ++column) {
            const TargetId id = log.ColumnTarget(column);
            if (!open->places.contains(id)) continue;
            cells.emplace_back(id, EncodeCell(log.CellOutcome(row, column)));
        }
        if (!cells.empty()) m_history->SetResults(serial, std::move(cells));
    }
}

void HistoryRecorder::OnStatus(const HistoryStatus& status) {
    const HistoryState before = m_lastStatus.state;
    m_lastStatus = status;
    if (status.state == before) return;
    const QString text = HistoryStatusText(status);
    if (!text.isEmpty() && m_notify) m_notify(text);
    emit StatusChanged(status.state);
}

QString HistoryRecorder::ClearQuestion() const {
    return tr(
        "删除全部已保存的历史记录（本次和以前运行中保存的每个样本和摘要）吗？"
        "表格中仍在内存里的较新的行会保留，只存在历史记录里的较早的行会从表格中消失。此操作无法撤销。");
}

void HistoryRecorder::ClearHistoryCommand() {
    if (!m_ask || !m_ask(ClearQuestion())) return;
    // The rows the grid reads back from the history go with it; the rows in memory stay.
    m_model.ForgetHistoryRows();
    m_history->Clear();
}

QAction* HistoryRecorder::MakeClearHistoryAction(QObject* parent) {
    auto* action = new QAction(tr("清除历史记录(&H)..."), parent);
    action->setObjectName(QStringLiteral("ClearHistoryAction"));
    connect(action, &QAction::triggered, this, &HistoryRecorder::ClearHistoryCommand);
    return action;
}

void LinkGridToHistory(ResultsModel& model, HistoryRecorder& recorder) {
    ResultsModel::HistoryLink link;
    link.file = recorder.File();
    // The recorder may go before the model: then nothing more leaves memory.
    link.safeThrough = [recorder = QPointer<HistoryRecorder>(&recorder)]() -> RowSerial {
        return recorder ? recorder->Store().SafeThrough() : 0;
    };
    link.storedIds = [recorder = QPointer<HistoryRecorder>(&recorder)] {
        return recorder ? recorder->Store().StoredIds() : std::map<TargetId, HistoryTargetId>{};
    };
    link.filedMs = [recorder = QPointer<HistoryRecorder>(&recorder)](RowSerial serial, const DateTime& when) {
        return recorder ? recorder->FiledMs(serial, when) : UnixMsOfLocal(when);
    };
    model.LinkHistory(std::move(link));
}

void HistoryRecorder::HistoryKeepCommand() {
    if (!m_askKeep) return;
    const std::optional<HistoryKeep> keep = m_askKeep(m_keep);
    if (!keep || *keep == m_keep) return;
    if (m_keep.Shrinks(*keep)) {
        const QString question =
            tr("较短的保留期或较小的上限会立即删除超出部分的历史记录（最早的先删除）。此操作无法撤销。继续吗？");
        if (!m_ask || !m_ask(question)) return;
    }
    m_keep = *keep;
    m_history->SetRetention(RetentionOf(m_keep));
    if (m_settingsFile.empty()) return;
    const bool daysSaved =
        WriteProfileString(m_settingsFile, kSettingsSection, kHistoryDaysKey, std::to_string(m_keep.days));
    const bool limitSaved =
        WriteProfileString(m_settingsFile, kSettingsSection, kHistoryLimitKey, std::to_string(m_keep.limitMb));
    if ((!daysSaved || !limitSaved) && m_notify) {
        m_notify(tr("无法把历史记录的保留设置写入 %1。新设置在本次运行中有效；要让下次启动也使用它，"
                    "请确保该文件可以写入，然后再设置一次。")
                     .arg(QString::fromStdString(m_settingsFile.string())));
    }
}

QAction* HistoryRecorder::MakeHistoryKeepAction(QObject* parent) {
    auto* action = new QAction(tr("历史记录保留(&R)..."), parent);
    action->setObjectName(QStringLiteral("HistoryKeepAction"));
    connect(action, &QAction::triggered, this, &HistoryRecorder::HistoryKeepCommand);
    return action;
}

HistoryRecorder* InstallHistory(MainWindow& window, const std::filesystem::path& folder) {
    HistoryOptions options;
    options.file = HistoryFileIn(folder);
    // The user's setting from the start: the history must not drop what a longer setting keeps.
    const std::filesystem::path settings = folder / kSettingsFileName;
    options.retention = RetentionOf(ReadHistoryKeep(settings));
    auto* recorder = new HistoryRecorder(*window.Model(), window.Targets(), std::move(options), &window);
    recorder->setObjectName(QStringLiteral("HistoryRecorder"));
    recorder->SetSettingsFile(settings);
    LinkGridToHistory(*window.Model(), *recorder);
    // Events are filed under the moments their rows are filed under, so the log finds them in the history.
    EventWatch& events = window.Events();
    events.SetRowClock([recorder = QPointer<HistoryRecorder>(recorder)](RowSerial serial, const DateTime& when) {
        return recorder ? recorder->FiledMs(serial, when) : UnixMsOfLocal(when);
    });
    QObject::connect(&events, &EventWatch::EventsDetected, recorder,
                     [recorder, &events](const std::vector<WatchEvent>& detected) {
                         recorder->Store().RecordEvents(detected, events.Rules().latencyLimitUs);
                     });
    // The plot and the statistics reach back into the history from this run's first tick on.
    if (auto* view = window.findChild<ViewMenu*>()) view->LinkHistory(*recorder, recorder->Clock()());
    // By the menu itself, not its caption, which reads differently in every language.
    QMenu* settingsMenu = window.SettingsMenu();
    settingsMenu->addSeparator();
    settingsMenu->addAction(recorder->MakeHistoryKeepAction(settingsMenu));
    settingsMenu->addAction(recorder->MakeClearHistoryAction(settingsMenu));
    return recorder;
}

}  // namespace tarvelin
