/*
 * Maps saved thresholds to the detector's rules, and builds a modal form with three spin boxes and
 * a free-text latency limit. The OK handler reads the fields and parses a non-empty limit with
 * ParseLatencyLimitMs. If parsing fails, it shows a message under the form and keeps the dialog
 * open. Only a chosen set that passes is stored in answer and accepted, so the caller gets either
 * valid thresholds or nothing.
 */
#include "app/event_thresholds_dialog.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include "app/dialog_buttons.h"

namespace tarvelin {

namespace {

// The dialog's texts' context.
class EventThresholdsDialog {
    // The class holds nothing; it only gives tr a context named after the dialog.
    Q_DECLARE_TR_FUNCTIONS(EventThresholdsDialog)
};

QSpinBox* TickBox(QDialog& dialog, const char* name, int value, const QString& suffix) {
    auto* box = new QSpinBox(&dialog);
    box->setObjectName(QString::fromLatin1(name));
    // All three boxes share one range, and a current value outside it is clamped by QSpinBox.
    box->setRange(kFewestEventTicks, kMostEventTicks);
    box->setValue(value);
    box->setSuffix(suffix);
    return box;
}

}  // namespace

EventRules RulesOf(const EventThresholds& thresholds, const LatencyBands& bands) {
    EventRules rules;
    rules.outageFailures = thresholds.outageFailures;
    rules.outageReplies = thresholds.outageReplies;
    // LatencyLimitUs chooses between the user's limit and the band's slow limit.
    rules.latencyLimitUs = thresholds.LatencyLimitUs(bands);
    rules.latencyWindowTicks = thresholds.latencyWindowSeconds;
    return rules;
}

std::optional<EventThresholds> AskEventThresholds(QWidget* parent, const EventThresholds& current,
                                                  const LatencyBands& bands) {
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("EventThresholdsDialog"));
    dialog.setWindowTitle(EventThresholdsDialog::tr("事件界限"));
    QSpinBox* failures = TickBox(dialog, "OutageFailures", current.outageFailures, EventThresholdsDialog::tr(" 次"));
    QSpinBox* replies = TickBox(dialog, "OutageReplies", current.outageReplies, EventThresholdsDialog::tr(" 次"));
    QSpinBox* window = TickBox(dialog, "LatencyWindow", current.latencyWindowSeconds, EventThresholdsDialog::tr(" 秒"));
    auto* limit = new QLineEdit(&dialog);
    limit->setObjectName(QStringLiteral("LatencyLimit"));
    // An unset limit leaves the field empty, so the placeholder shows the followed value: slowUs
    // 150000 gives "150 ms".
    if (current.latencyLimitMs) limit->setText(QString::number(*current.latencyLimitMs));
    limit->setPlaceholderText(
        EventThresholdsDialog::tr("跟随着色界限（%1 ms）").arg(static_cast<double>(bands.slowUs) / 1000.0));
    auto* problem = new QLabel(&dialog);
    problem->setObjectName(QStringLiteral("ThresholdsProblem"));
    problem->setWordWrap(true);
    problem->hide();
    auto* form = new QFormLayout(&dialog);
    form->addRow(EventThresholdsDialog::tr("连续失败几次算中断(&F):"), failures);
    form->addRow(EventThresholdsDialog::tr("连续回应几次算中断结束(&R):"), replies);
    form->addRow(EventThresholdsDialog::tr("高延迟界限，毫秒(&L):"), limit);
    form->addRow(EventThresholdsDialog::tr("平均延迟的时间窗(&W):"), window);
    form->addRow(problem);
    auto* buttons = OkCancelButtons(&dialog);
    form->addRow(buttons);
    std::optional<EventThresholds> answer;
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // The handler captures the locals by reference; it can run only inside dialog.exec(), while
    // they exist.
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
        EventThresholds chosen;
        chosen.outageFailures = failures->value();
        chosen.outageReplies = replies->value();
        chosen.latencyWindowSeconds = window->value();
        // Trimming makes a field of only spaces count as empty, so the limit then follows the
        // band.
        const QString text = limit->text().trimmed();
        if (!text.isEmpty()) {
            chosen.latencyLimitMs = ParseLatencyLimitMs(text.toStdString());
            if (!chosen.latencyLimitMs) {
                problem->setText(EventThresholdsDialog::tr("“%1”不是高延迟界限。请写 1 到 60000 之间的整毫秒数，"
                                                           "或留空，让界限跟随着色界限。")
                                     .arg(text));
                problem->show();
                limit->setFocus();
                // Returning without accept keeps the dialog open and answer unset.
                return;
            }
        }
        answer = chosen;
        dialog.accept();
    });
    // Cancel, Escape or closing the window all give nothing; answer is set only together with
    // accept.
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return answer;
}

}  // namespace tarvelin
