/*
 * Builds a modal dialog with two spin boxes seeded from current and bounded by the history-keep
 * limits, and returns both values only when the user accepts.
 */
#include "app/history_keep_dialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QSpinBox>

#include "app/dialog_buttons.h"
#include "app/history_recorder.h"

namespace tarvelin {

// The texts keep the recorder's translation context, where the English translation has them.
std::optional<HistoryKeep> AskHistoryKeep(QWidget* parent, const HistoryKeep& current) {
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("HistoryKeepDialog"));
    dialog.setWindowTitle(HistoryRecorder::tr("历史记录保留"));
    auto* days = new QSpinBox(&dialog);
    days->setObjectName(QStringLiteral("HistoryDays"));
    // QSpinBox clamps to its range, so a current.days outside these bounds is shown, and returned
    // if accepted, as the nearest bound.
    days->setRange(kFewestHistoryDays, kMostHistoryDays);
    days->setValue(current.days);
    days->setSuffix(HistoryRecorder::tr(" 天"));
    auto* limit = new QSpinBox(&dialog);
    limit->setObjectName(QStringLiteral("HistoryLimit"));
    limit->setRange(kSmallestHistoryLimitMb, kLargestHistoryLimitMb);
    limit->setValue(current.limitMb);
    // Unlike the days suffix, the size unit is not passed through translation.
    limit->setSuffix(QStringLiteral(" MB"));
    auto* form = new QFormLayout(&dialog);
    form->addRow(HistoryRecorder::tr("保留每秒样本的天数(&D):"), days);
    form->addRow(HistoryRecorder::tr("历史记录文件上限(&L):"), limit);
    auto* note =
        new QLabel(HistoryRecorder::tr("更早的样本以每分钟摘要保留一年。文件超过上限时，最早的先删除。"), &dialog);
    note->setWordWrap(true);
    form->addRow(note);
    auto* buttons = OkCancelButtons(&dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(buttons);
    // exec blocks in a local event loop, and a rejected or closed dialog yields nothing, so
    // HistoryKeepCommand leaves the setting as it was.
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return HistoryKeep{days->value(), limit->value()};
}

}  // namespace tarvelin
