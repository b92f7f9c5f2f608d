// The event thresholds of "查看(&V)" in the real window, offscreen: the dialog's fields and its refusal of a
// limit that is no limit, the thresholds applied to the window's watcher (the limit following the colour
// band while none is set), stored in config.ini at once and read back by the next window and by the
// prober's --config, and a store that fails told to the user.

#include "app/event_thresholds_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <memory>

#include "app/event_watch.h"
#include "app/main_window.h"
#include "app/view_menu.h"
#include "app/window_settings.h"
#include "app_test_support.h"
#include "cli/event_log.h"
#include "settings/profile_file.h"
#include "settings/settings_keys.h"

using tarvelin::EventRules;
using tarvelin::EventThresholds;
using tarvelin::LatencyBands;
using tarvelin::MainWindow;
using tarvelin::ViewMenu;
using tarvelin::testing::WhenOpened;

Q_DECLARE_METATYPE(std::optional<EventThresholds>)

namespace {

ViewMenu& ViewMenuOf(MainWindow& window) {
    return *window.findChild<ViewMenu*>();
}

bool SameRules(const EventRules& a, const EventRules& b) {
    return a.outageFailures == b.outageFailures && a.outageReplies == b.outageReplies &&
           a.latencyLimitUs == b.latencyLimitUs && a.latencyWindowTicks == b.latencyWindowTicks;
}

// Fills the dialog's fields and presses OK; returns the problem the dialog shows ("" when it closed).
void FillAndAccept(QWidget* dialog, int failures, int replies, const QString& limit, int window, QString* problem) {
    QVERIFY(dialog != nullptr);
    dialog->findChild<QSpinBox*>(QStringLiteral("OutageFailures"))->setValue(failures);
    dialog->findChild<QSpinBox*>(QStringLiteral("OutageReplies"))->setValue(replies);
    dialog->findChild<QSpinBox*>(QStringLiteral("LatencyWindow"))->setValue(window);
    dialog->findChild<QLineEdit*>(QStringLiteral("LatencyLimit"))->setText(limit);
    dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    const QLabel* shown = dialog->findChild<QLabel*>(QStringLiteral("ThresholdsProblem"));
    *problem = shown->isVisible() ? shown->text() : QString();
    if (dialog->isVisible()) dialog->close();
}

}  // namespace

class EventThresholdsDialogTest : public QObject {
    Q_OBJECT

  private slots:
    void dialog_typedValues_givenOrRefused_data() {
        QTest::addColumn<QString>("limit");
        QTest::addColumn<std::optional<EventThresholds>>("expected");
        QTest::newRow("own limit") << QStringLiteral(" 200 ") << std::optional(EventThresholds{5, 4, 200, 30});
        QTest::newRow("empty follows band") << QString() << std::optional(EventThresholds{5, 4, std::nullopt, 30});
        QTest::newRow("largest") << QStringLiteral("60000") << std::optional(EventThresholds{5, 4, 60000, 30});
        QTest::newRow("zero refused") << QStringLiteral("0") << std::optional<EventThresholds>();
        QTest::newRow("too large refused") << QStringLiteral("60001") << std::optional<EventThresholds>();
        QTest::newRow("fraction refused") << QStringLiteral("1.5") << std::optional<EventThresholds>();
    }
    void dialog_typedValues_givenOrRefused() {
        QFETCH(QString, limit);
        QFETCH(std::optional<EventThresholds>, expected);
        QString problem;
        WhenOpened([&](QWidget* dialog) { FillAndAccept(dialog, 5, 4, limit, 30, &problem); });
        const std::optional<EventThresholds> answer = tarvelin::AskEventThresholds(nullptr, EventThresholds{}, {});
        QCOMPARE(answer, expected);
        // A refused limit leaves the dialog open with a word that says what to write.
        QCOMPARE(problem.contains(QStringLiteral("60000")), !expected.has_value());
    }

    // OK applies the thresholds to the watcher and stores them in config.ini at once; a new window reads
    // them at its start, the prober's --config reads the same rules, and a limit left empty follows the
    // band there too.
    void command_ok_appliesStoresAndIsReadBackByWindowAndProber_data() {
        QTest::addColumn<QString>("limit");
        QTest::addColumn<qint64>("limitUs");
        QTest::newRow("own limit") << QStringLiteral("250") << qint64{250'000};
        QTest::newRow("follows band") << QString() << qint64{90'000};
    }
    void command_ok_appliesStoresAndIsReadBackByWindowAndProber() {
        QFETCH(QString, limit);
        QFETCH(qint64, limitUs);
        QTemporaryDir dir;
        const std::filesystem::path file = dir.filePath(QStringLiteral("config.ini")).toStdString();
        // The bands set earlier, and a key of the user's own that the store must keep.
        std::ofstream(file) << "[Internet_Check_Settings_And_URL]\nLatency_Bands=30,90\nItem_Number=0\n";
        EventRules wanted;
        wanted.outageFailures = 6;
        wanted.outageReplies = 3;
        wanted.latencyLimitUs = limitUs;
        wanted.latencyWindowTicks = 20;
        {
            MainWindow window;
            tarvelin::BindSettingsFile(window, file);
            window.RunCreatedStep();
            QVERIFY(SameRules(window.Events().Rules(), tarvelin::EventRules{3, 2, 90'000, 10}));
            QString problem;
            WhenOpened([&](QWidget* dialog) { FillAndAccept(dialog, 6, 3, limit, 20, &problem); });
            ViewMenuOf(window).ThresholdsItem()->trigger();
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
            QVERIFY(SameRules(window.Events().Rules(), wanted));
        }
        QCOMPARE(tarvelin::ReadProfileString(file, tarvelin::kSettingsSection, tarvelin::kKeyOutageFailures, ""), "6");
        QCOMPARE(tarvelin::ReadProfileString(file, tarvelin::kSettingsSection, "Item_Number", ""), "0");
        QVERIFY(SameRules(tarvelin::EventRulesFromSettings(file.string()), wanted));
        MainWindow again;
        tarvelin::BindSettingsFile(again, file);
        again.RunCreatedStep();
        QVERIFY(SameRules(again.Events().Rules(), wanted));
    }

    // While the limit follows the band, new bands move it.
    void bands_changed_limitFollowsUntilOwnIsSet() {
        MainWindow window;
        ViewMenu& view = ViewMenuOf(window);
        view.SetBands(LatencyBands{20'000, 120'000});
        QCOMPARE(window.Events().Rules().latencyLimitUs, std::int64_t{120'000});
        view.SetThresholds(EventThresholds{3, 2, 400, 10});
        view.SetBands(LatencyBands{20'000, 80'000});
        QCOMPARE(window.Events().Rules().latencyLimitUs, std::int64_t{400'000});
    }

    // The file cannot be written (its folder is a file): the user is told which file and what to do; the
    // thresholds hold for the run all the same.
    void command_storeFails_userTold() {
        QTemporaryDir dir;
        const std::filesystem::path blocker = dir.filePath(QStringLiteral("file")).toStdString();
        std::ofstream(blocker) << "x";
        MainWindow window;
        tarvelin::BindSettingsFile(window, blocker / "config.ini");
        window.RunCreatedStep();
        QString told;
        window.SetSaveFailureRunner([&told](QWidget*, const QString& text) {
            told = text;
            return false;
        });
        ViewMenu& view = ViewMenuOf(window);
        view.SetThresholdsAsker([](const EventThresholds&) { return EventThresholds{7, 2, std::nullopt, 10}; });
        view.ThresholdsCommand();
        QVERIFY2(told.contains(QString::fromStdString((blocker / "config.ini").string())), qPrintable(told));
        QCOMPARE(window.Events().Rules().outageFailures, 7);
    }
};

QTEST_MAIN(EventThresholdsDialogTest)
#include "event_thresholds_dialog_test.moc"
