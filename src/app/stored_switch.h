// A menu item that is an on/off switch kept in config.ini under a key of its own: ticked from the file when
// made (the default when the key is missing or reads neither "1" nor "0"), and stored at once each time the
// user flips it, so that it holds at the next start whether or not the settings are saved. A write that
// fails keeps the switch as flipped for this run and tells the user how to keep it. UI thread only.
#pragma once

#include <QAction>
#include <QString>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

class QWidget;

namespace tarvelin {

class StoredSwitch : public QAction {
    Q_OBJECT
  public:
    // Shows a notice (default: a non-modal warning box over owner).
    using Notifier = std::function<void(const QString& text)>;

    // file: the settings file; empty keeps the switch for this run only.
    StoredSwitch(const QString& caption, std::filesystem::path file, std::string_view key, bool byDefault,
                 QWidget* owner);

    void SetNotifier(Notifier notifier) { m_notify = std::move(notifier); }

  private:
    void Store(bool on);
    QString PlainCaption() const;

    std::filesystem::path m_file;
    std::string m_key;
    Notifier m_notify;
};

}  // namespace tarvelin
