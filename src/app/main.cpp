#include <QApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "app/desktop_notifier.h"
#include "app/event_watch.h"
#include "app/export_command.h"
#include "app/history_recorder.h"
#include "app/main_window.h"
#include "app/privilege_notice.h"
#include "app/translations.h"
#include "app/tray_icon.h"
#include "app/view_menu.h"
#include "app/window_features.h"
#include "app/window_settings.h"
#include "monitor/path_probe.h"
#include "monitor/privileges.h"
#include "monitor/probe_engine.h"
#include "port/stop_signals.h"
#include "settings/settings_file.h"

namespace {

// Ctrl+C in the terminal that started the program, the terminal closing and the end of the session end it as
// closing the window does, without the question nobody is there to answer: the history still gets the rows
// in flight, and config.ini stays as it was last saved.
void QuitOnStopSignals(QApplication& app) {
    tarvelin::Status status;
    const std::optional<int> fd = tarvelin::InstallStopSignals(status);
    if (!fd) {
        std::fprintf(stderr, "tarvelin: a stop signal will end the program without writing its last samples (%s: %s)\n",
                     status.Detail().c_str(), status.Code().message().c_str());
        return;
    }
    auto* notifier = new QSocketNotifier(*fd, QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::exit(0); });
}

}  // namespace

int main(int argc, char* argv[]) {
    // The ICMP sockets first, while the process may still have the right to open raw ones; then every
    // privilege goes before the toolkit starts a thread or reads a file. Where one cannot go, the toolkit
    // does not start at all.
    tarvelin::SharedProbeEngine();
    tarvelin::SharedPathProber();
    if (std::error_code dropError; !tarvelin::DropPrivileges(dropError)) return tarvelin::TellPrivilegesKept(dropError);
    QApplication app(argc, argv);
    tarvelin::InstallTranslations(app);
    QuitOnStopSignals(app);
    tarvelin::MainWindow window;
    tarvelin::BindSettingsFile(window, tarvelin::SettingsFilePath());
    // The history lives beside the settings file, wherever that is.
    tarvelin::HistoryRecorder* history = tarvelin::InstallHistory(window, tarvelin::SettingsFilePath().parent_path());
    // The export offers ranges of that same history.
    auto* viewMenu = window.findChild<tarvelin::ViewMenu*>();
    viewMenu->Export().SetHistoryFile(tarvelin::HistoryFileIn(tarvelin::SettingsFilePath().parent_path()));
    // Outages and slow spells told on the desktop, and the tray icon, whose menu opens the outage log; both
    // switches live in config.ini.
    tarvelin::InstallNotifications(window, tarvelin::SettingsFilePath());
    tarvelin::TrayIcon* tray = tarvelin::InstallTrayIcon(window, tarvelin::SettingsFilePath());
    if (tray != nullptr) {
        QObject::connect(tray, &tarvelin::TrayIcon::OutageLogRequested, viewMenu, &tarvelin::ViewMenu::ShowOutageLog);
    }
    window.RunCreatedStep();
    window.show();
    if (const std::optional<tarvelin::EngineProblem> problem = tarvelin::SharedProbeEngineFailure()) {
        window.TellEchoUnavailable(tarvelin::MainWindow::EchoUnavailableText(*problem));
    }
    const int status = app.exec();
    // Once the window has gone, only the history must still reach the disk: closing it files the rows in
    // flight and closes the file. The rest, hundreds of thousands of objects with thousands of targets, the
    // system frees at once, where their destructors kept the process alive for a noticeable while. A disk
    // that keeps that close waiting (a history locked by another writer waits 2 s) can be cut short with
    // Ctrl+C; the next start recovers what the write-ahead log holds.
    tarvelin::InterruptEndsAtOnce();
    // The outages and episodes still going on end here, "stopped" at the last tick with every failure they
    // counted, and reach the history before it closes; left open, the next start could only end them from
    // what their beginning recorded.
    window.Events().Finish();
    delete history;
    std::fflush(nullptr);
    std::_Exit(status);
}
