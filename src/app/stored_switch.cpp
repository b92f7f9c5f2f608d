/*
 * Makes a checkable menu action whose tick comes from the settings file when it is built and is
 * written back on each toggle, while a failed write keeps the tick and hands a message to the
 * notifier.
 */
#include "app/stored_switch.h"

#include <QMessageBox>
#include <QRegularExpression>

#include "app/menu_texts.h"
#include "app/qt_text.h"
#include "settings/profile_file.h"
#include "settings/settings_keys.h"

namespace tarvelin {

StoredSwitch::StoredSwitch(const QString& caption, std::filesystem::path file, std::string_view key, bool byDefault,
                           QWidget* owner)
    : QAction(caption, owner), m_file(std::move(file)), m_key(key) {
    setCheckable(true);
    bool on = byDefault;
    if (!m_file.empty()) {
        const std::string stored = ReadProfileString(m_file, kSettingsSection, m_key, "");
        // Any other stored text, including an empty or missing key, leaves byDefault in place.
        if (stored == kFlagOn || stored == kFlagOff) on = stored == kFlagOn;
    }
    setChecked(on);
    m_notify = [owner](const QString& text) {
        auto* notice =
            new QMessageBox(QMessageBox::Warning, QString::fromUtf8(kWindowCaption), text, QMessageBox::Ok, owner);
        notice->setWindowModality(Qt::NonModal);
        // The box frees itself when closed, and being non-modal it does not block the window.
        notice->setAttribute(Qt::WA_DeleteOnClose);
        notice->show();
    };
    // Connected only after setChecked, so the value just read is not written straight back.
    connect(this, &QAction::toggled, this, &StoredSwitch::Store);
}

// The caption as a sentence names it: without its mnemonic, "(&N)" in Chinese or the "&" in English.
QString StoredSwitch::PlainCaption() const {
    static const QRegularExpression chineseMnemonic(QStringLiteral("\\(&.\\)"));
    return QString(text()).remove(chineseMnemonic).remove(QLatin1Char('&'));
}

void StoredSwitch::Store(bool on) {
    if (m_file.empty()) return;
    // A failed write leaves the action checked as the user flipped it.
    if (WriteProfileString(m_file, kSettingsSection, m_key, on ? kFlagOn : kFlagOff)) return;
    if (m_notify) {
        m_notify(tr("无法把“%1”的设置写入 %2。新设置在本次运行中有效；要让下次启动也使用它，请确保该文件可以写入，"
                    "然后再设置一次。")
                     .arg(PlainCaption(), FromUtf8(m_file.string())));
    }
}

}  // namespace tarvelin
