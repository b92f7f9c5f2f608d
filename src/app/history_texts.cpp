/*
 * Maps each history state to a translated warning that carries the file path and, for some states,
 * the system's detail or the path the damaged file was moved to.
 */
#include "app/history_texts.h"

#include "app/history_recorder.h"

namespace tarvelin {

// The sentences keep the recorder's translation context, where the English translation has them.
QString HistoryStatusText(const HistoryStatus& status) {
    const QString file = QString::fromStdString(status.file.string());
    const QString detail = QString::fromStdString(status.detail);
    switch (status.state) {
        case HistoryState::Opening:
        case HistoryState::Recording:
            // No notice for these states: OnStatus shows nothing when the text is empty.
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
    // Reached only for a state value outside the listed cases; the empty text means no notice is
    // shown.
    return {};
}

}  // namespace tarvelin
