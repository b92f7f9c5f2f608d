// Every menu of the real window, with the items the history, the notifications and the tray icon add, the
// tray icon's menu, the buttons of the close question and of the failed-save notice, and the program's own
// dialogs (their labels, choices, OK and Cancel), in Chinese and in English: each has a mnemonic (Alt and a
// letter), and no two items of one menu or dialog share one. Where the fixed Chinese captions share a letter ("(&S)"
// three times in "设置", "(&H)" twice in its submenu) or have none (the menu "设置", which Alt+S opens all the same),
// they are kept as they are, so only English is checked for them; every other caption is checked in both
// languages.

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>
#include <functional>
#include <memory>

#include "app/desktop_notifier.h"
#include "app/event_thresholds_dialog.h"
#include "app/export_command.h"
#include "app/history_keep_dialog.h"
#include "app/history_recorder.h"
#include "app/history_view.h"
#include "app/main_window.h"
#include "app/menu_texts.h"
#include "app/translations.h"
#include "app/tray_icon.h"
#include "app/view_menu.h"
#include "app/window_features.h"
#include "app_test_support.h"
#include "settings/display_options.h"

using tarvelin::MainWindow;
using tarvelin::testing::WhenOpened;

namespace {

// The window's Chinese menu captions as they have always read, kept unchanged.
QSet<QString> FixedCaptions() {
    QSet<QString> captions;
    for (const char* caption :
         {tarvelin::kSettingsMenuCaption, tarvelin::kToggleSamplingCaption, tarvelin::kAddTargetCaption,
          tarvelin::kTextBackgroundCaption, tarvelin::kBackgroundCaption, tarvelin::kHotTrackingMenuCaption,
          tarvelin::kSaveSettingsCaption, tarvelin::kDeleteTargetCaption}) {
        captions << QString::fromUtf8(caption);
    }
    for (const tarvelin::DisplayOptionInfo& info : tarvelin::kDisplayOptions) {
        captions << QString::fromUtf8(info.caption.data(), static_cast<qsizetype>(info.caption.size()));
    }
    return captions;
}

QString MnemonicOf(const QString& text) {
    return QKeySequence::mnemonic(text).toString();
}

// Checks one group of captions shown together (a menu's items, the menu bar's titles, a box's buttons).
// Returns the problems found, one line each.
QStringList CheckGroup(const QString& where, const QStringList& captions, bool chinese) {
    static const QSet<QString> fixedCaptions = FixedCaptions();
    QStringList problems;
    QMultiMap<QString, QString> byKey;
    for (const QString& caption : captions) {
        const QString key = MnemonicOf(caption);
        if (key.isEmpty()) {
            if (!(chinese && fixedCaptions.contains(caption)))
                problems << where + ": no mnemonic in \"" + caption + "\"";
            continue;
        }
        byKey.insert(key, caption);
    }
    for (const QString& key : byKey.uniqueKeys()) {
        const QStringList sharing = byKey.values(key);
        if (sharing.size() < 2) continue;
        const bool allSpec =
            std::all_of(sharing.begin(), sharing.end(), [](const QString& c) { return fixedCaptions.contains(c); });
        if (!(chinese && allSpec)) problems << where + ": " + key + " shared by " + sharing.join(QStringLiteral(" / "));
    }
    return problems;
}

QStringList CheckMenu(const QMenu& menu, bool chinese) {
    QStringList captions;
    QStringList problems;
    for (const QAction* item : menu.actions()) {
        if (item->isSeparator() || !item->isVisible()) continue;
        captions << item->text();
        if (item->menu() != nullptr) problems << CheckMenu(*item->menu(), chinese);
    }
    return problems + CheckGroup(menu.title(), captions, chinese);
}

QStringList ButtonTexts(QWidget* box) {
    QStringList texts;
    for (const QPushButton* button : box->findChildren<QPushButton*>()) {
        if (button->isVisible()) texts << button->text();
    }
    return texts;
}

// What a dialog offers to Alt and a letter: its buttons, its choices and the labels of its fields.
QStringList DialogTexts(QWidget* dialog) {
    QStringList texts = ButtonTexts(dialog);
    for (const QRadioButton* choice : dialog->findChildren<QRadioButton*>()) texts << choice->text();
    for (const QLabel* label : dialog->findChildren<QLabel*>()) {
        if (label->buddy() != nullptr) texts << label->text();
    }
    return texts;
}

}  // namespace

class MnemonicsTest : public QObject {
    Q_OBJECT

  private slots:
    void walk_everyMenuAndTheCloseQuestion_eachHasItsOwnMnemonic_data() {
        QTest::addColumn<bool>("chinese");
        QTest::newRow("zh") << true;
        QTest::newRow("en") << false;
    }
    void walk_everyMenuAndTheCloseQuestion_eachHasItsOwnMnemonic() {
        QFETCH(bool, chinese);
        QTranslator english;
        if (!chinese) {
            QVERIFY(english.load(QStringLiteral(":/i18n/tarvelin_en.qm")));
            QCoreApplication::installTranslator(&english);
        }
        const auto uninstall = qScopeGuard([&english] { QCoreApplication::removeTranslator(&english); });
        QTemporaryDir dir;
        auto window = std::make_unique<MainWindow>();
        tarvelin::InstallHistory(*window, dir.path().toStdString());
        tarvelin::InstallNotifications(*window, {});
        const tarvelin::TrayIcon* tray = tarvelin::InstallTrayIcon(*window, {});
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));

        QStringList problems;
        QStringList titles;
        int menus = 0;
        for (const QAction* item : window->menuBar()->actions()) {
            if (item->menu() == nullptr) continue;
            titles << item->text();
            problems << CheckMenu(*item->menu(), chinese);
            ++menus;
        }
        QVERIFY(menus >= 2);
        problems << CheckGroup(QStringLiteral("menu bar"), titles, chinese);
        problems << CheckMenu(*tray->Menu(), chinese);
        // The history's two items belong to the first menu in either language.
        QCOMPARE(window->menuBar()->actions().first()->menu()->findChildren<QAction*>().size() > 0, true);
        bool historyItems = false;
        for (const QAction* item : window->menuBar()->actions().first()->menu()->actions()) {
            historyItems = historyItems || item->objectName() == QStringLiteral("HistoryKeepAction");
        }
        QVERIFY2(historyItems, "the history's items are in the first menu");

        QStringList closeButtons;
        WhenOpened([&closeButtons](QWidget* box) {
            QVERIFY(box != nullptr);
            closeButtons = ButtonTexts(box);
            QTest::keyClick(box, Qt::Key_Escape);
        });
        QCOMPARE(tarvelin::AskQtCloseQuestion(window.get()), tarvelin::CloseChoice::kCancel);
        QCOMPARE(closeButtons.size(), 3);
        problems << CheckGroup(QStringLiteral("close question"), closeButtons, chinese);

        QStringList failureButtons;
        WhenOpened([&failureButtons](QWidget* box) {
            QVERIFY(box != nullptr);
            failureButtons = ButtonTexts(box);
            QTest::keyClick(box, Qt::Key_Escape);
        });
        QVERIFY(!tarvelin::ShowQtSaveFailure(window.get(), QStringLiteral("x")));
        QCOMPARE(failureButtons.size(), 2);
        problems << CheckGroup(QStringLiteral("failed save"), failureButtons, chinese);

        const auto checkDialog = [&](const QString& where, const std::function<void()>& open) {
            QStringList texts;
            WhenOpened([&texts](QWidget* dialog) {
                QVERIFY(dialog != nullptr);
                texts = DialogTexts(dialog);
                QTest::keyClick(dialog, Qt::Key_Escape);
            });
            open();
            QVERIFY2(texts.size() >= 4, qPrintable(where + ": " + texts.join(QLatin1Char('|'))));
            problems << CheckGroup(where, texts, chinese);
        };
        checkDialog(QStringLiteral("history keeping"), [&] { QVERIFY(!tarvelin::AskHistoryKeep(window.get(), {})); });
        checkDialog(QStringLiteral("event limits"),
                    [&] { QVERIFY(!tarvelin::AskEventThresholds(window.get(), {}, {})); });
        checkDialog(QStringLiteral("time span"), [&] { QVERIFY(!tarvelin::AskTimeSpan(window.get(), 0, 60'000)); });
        // The export asks what to export first where a history can be exported.
        checkDialog(QStringLiteral("export"), [&] {
            auto* view = window->findChild<tarvelin::ViewMenu*>();
            QVERIFY(view != nullptr);
            QFile history(dir.filePath(QStringLiteral("exportable.sqlite3")));
            QVERIFY(history.open(QIODevice::WriteOnly));
            history.close();
            view->Export().SetHistoryFile(history.fileName().toStdString());
            view->Export().Run();
        });

        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }

    // Alt+S did nothing in English; in Chinese the caption "设置" has no mnemonic, and Alt+S opens it
    // all the same.
    void settingsMenu_altS_opensIt_data() {
        QTest::addColumn<bool>("chinese");
        QTest::newRow("zh") << true;
        QTest::newRow("en") << false;
    }
    void settingsMenu_altS_opensIt() {
        QFETCH(bool, chinese);
        QTranslator english;
        if (!chinese) {
            QVERIFY(english.load(QStringLiteral(":/i18n/tarvelin_en.qm")));
            QCoreApplication::installTranslator(&english);
        }
        const auto uninstall = qScopeGuard([&english] { QCoreApplication::removeTranslator(&english); });
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QMenu* settings = window.menuBar()->actions().first()->menu();
        QTest::keyClick(&window, Qt::Key_S, Qt::AltModifier);
        const bool opened = QTest::qWaitFor([settings] { return settings->isVisible(); }, 10000);
        if (opened) settings->close();
        QVERIFY(opened);
    }

    // A mnemonic must also work: Alt and the letter answer the close question in English as in Chinese.
    void closeQuestion_altLetter_answers_data() {
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("choice");
        QTest::newRow("zh Alt+S") << true << int(Qt::Key_S) << int(tarvelin::CloseChoice::kSave);
        QTest::newRow("zh Alt+D") << true << int(Qt::Key_D) << int(tarvelin::CloseChoice::kDiscard);
        QTest::newRow("en Alt+S") << false << int(Qt::Key_S) << int(tarvelin::CloseChoice::kSave);
        QTest::newRow("en Alt+D") << false << int(Qt::Key_D) << int(tarvelin::CloseChoice::kDiscard);
        QTest::newRow("en Alt+C") << false << int(Qt::Key_C) << int(tarvelin::CloseChoice::kCancel);
    }
    void closeQuestion_altLetter_answers() {
        QFETCH(bool, chinese);
        QFETCH(int, key);
        QFETCH(int, choice);
        QTranslator english;
        if (!chinese) {
            QVERIFY(english.load(QStringLiteral(":/i18n/tarvelin_en.qm")));
            QCoreApplication::installTranslator(&english);
        }
        const auto uninstall = qScopeGuard([&english] { QCoreApplication::removeTranslator(&english); });
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        WhenOpened([key](QWidget* box) {
            QVERIFY(box != nullptr);
            box->activateWindow();
            QVERIFY(QTest::qWaitFor([box] { return QApplication::activeWindow() == box; }));
            QTest::keyClick(box->windowHandle(), static_cast<Qt::Key>(key), Qt::AltModifier);
        });
        QCOMPARE(int(tarvelin::AskQtCloseQuestion(&window)), choice);
    }
};

QTEST_MAIN(MnemonicsTest)
#include "mnemonics_test.moc"
