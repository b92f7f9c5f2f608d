#include <QApplication>

#include "app/main_window.h"
#include "app/translations.h"
#include "app/window_settings.h"
#include "monitor/echo_probe.h"
#include "monitor/privileges.h"
#include "monitor/probe_engine.h"
#include "settings/settings_file.h"

int main(int argc, char* argv[]) {
    // The ICMP sockets first, while the process may still have the right to open raw ones; then every
    // privilege goes before the toolkit starts a thread or reads a file.
    tarvelin::SharedProbeEngine();
    tarvelin::DropPrivileges();
    QApplication app(argc, argv);
    tarvelin::InstallTranslations(app);
    tarvelin::MainWindow window;
    tarvelin::BindSettingsFile(window, tarvelin::SettingsFilePath());
    window.RunCreatedStep();
    window.show();
    if (const std::optional<std::string> reason = tarvelin::EchoUnavailableReason()) {
        window.TellEchoUnavailable(QString::fromStdString(*reason));
    }
    return app.exec();
}
