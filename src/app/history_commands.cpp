// The recorder's two menu commands: clearing the history and setting how much of it is kept, each asking first
// where it deletes what cannot be brought back.
#include <QAction>

#include "app/history_recorder.h"
#include "app/results_model.h"
#include "settings/profile_file.h"
#include "settings/settings_keys.h"

namespace tarvelin {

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

}  // namespace tarvelin
