// The main window as a user meets it: the menu tree, the shortcuts with the grid focused, adding and deleting
// targets through the real dialog and the real header context menu, F2, the colour commands and Esc.

#include "app/main_window.h"

#include <QAction>
#include <QClipboard>
#include <QColorDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <cerrno>
#include <optional>

#include "../support/sampling_doubles.h"
#include "app/add_target_dialog.h"
#include "app/colour_choice.h"
#include "app/results_model.h"
#include "app/results_view.h"
#include "app_test_support.h"

using tarvelin::DisplayOption;
using tarvelin::MainWindow;
using tarvelin::testing::AddressOf;
using tarvelin::testing::InsertRows;
using tarvelin::testing::TitleOf;
using tarvelin::testing::WhenOpened;

namespace {

// The settings reach the grid, the sampling, the option menu and the targets through the accessors;
// the window keeps no second copy of their interfaces that only forwards.
template <typename Window>
concept ForwardsToItsParts = requires(Window& window) {
    window.TargetCount();
}
|| requires(Window& window) {
    window.GridFont();
}
|| requires(Window& window) {
    window.SamplingPeriod();
}
|| requires(Window& window) {
    window.IsOptionTicked(DisplayOption::kLine);
}
|| requires(Window& window) {
    window.TextBackgroundColour();
}
|| requires(Window& window) {
    window.RunOptionCommand(DisplayOption::kLine);
}
|| requires(Window& window) {
    window.ToggleSampling();
};
// Each alternative is its own requires clause, so the concept holds as soon as MainWindow gains
// any one of these members, and this assertion then stops the build.
static_assert(!ForwardsToItsParts<MainWindow>);

// One line per menu entry: level, caption, shortcut, tick ("x" ticked, "o" unticked, "-" no tick), enabled.
QStringList FlattenMenu(const QMenu* menu, int level) {
    // Lines are collected depth first, so a submenu's entries follow directly after the entry that
    // owns them, one level deeper.
    QStringList lines;
    for (const QAction* item : menu->actions()) {
        if (item->isSeparator()) {
            // A separator keeps only its level and a dash; it has no caption, shortcut, tick or
            // enabled field.
            lines << QStringLiteral("%1|-").arg(level);
            continue;
        }
        // Only checkable actions report a tick state; a plain command or a submenu entry always
        // gets "-".
        const QString tick = !item->isCheckable() ? QStringLiteral("-") : (item->isChecked() ? "x" : "o");
        lines << QStringLiteral("%1|%2|%3|%4|%5")
                     .arg(level)
                     .arg(item->text(), item->shortcut().toString(QKeySequence::PortableText), tick,
                          item->isEnabled() ? "e" : "d");
        if (item->menu() != nullptr) lines << FlattenMenu(item->menu(), level + 1);
    }
    return lines;
}

// The click goes to the header's viewport, which receives its mouse events;
// sectionViewportPosition already allows for horizontal scrolling.
void ClickHeader(MainWindow& window, int column) {
    QHeaderView* header = window.View()->horizontalHeader();
    // Aims at the middle of the section, e.g. a section at 128 with width 66 in a 20-pixel header
    // is hit at (161, 10).
    const QPoint centre(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                        header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, centre);
}

// Adds a target through the real dialog, typing into it and pressing Enter.
void AddThroughDialog(MainWindow& window, const QString& title, const QString& address) {
    // The handler is set up before AddTargetCommand, which is what opens the dialog it acts on.
    WhenOpened([title, address](QWidget* opened) {
        auto* dialog = qobject_cast<tarvelin::AddTargetDialog*>(opened);
        QVERIFY(dialog != nullptr);
        QTest::keyClicks(dialog->TitleEdit(), title);
        QTest::keyClicks(dialog->AddressEdit(), address);
        // Return in the address field confirms the dialog with both fields filled.
        QTest::keyClick(dialog->AddressEdit(), Qt::Key_Return);
    });
    window.AddTargetCommand();
}

}  // namespace

// QtTest runs each private slot as a test, calls init before and cleanup after every one, and
// feeds each test the rows of its _data slot.
class MainWindowTest : public QObject {
    Q_OBJECT

  private slots:
    void init() {
        // A fresh window for each test, so options, colours, targets and the sampling period never
        // carry over from another test.
        m_window = std::make_unique<MainWindow>();
        // No test here may send a packet: the probe answers at once with a chosen time.
        m_window->Sampling().SetSubmit(tarvelin::fakes::AnsweringSubmit([](const std::string&) { return 7; }));
        m_window->show();
        // Keyboard shortcuts and focus checks depend on the window being active, so nothing runs
        // until it is.
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    }
    // Destroys the window and everything it owns before the next test's init.
    void cleanup() { m_window.reset(); }

    void build_created_matchesDesign() {
        MainWindow& window = *m_window;
        QCOMPARE(window.windowTitle(), QStringLiteral("Tarvelin"));
        const Qt::WindowFlags flags = window.windowFlags();
        // The window may be minimised and closed but must offer no maximise button.
        QVERIFY(flags & Qt::WindowMinimizeButtonHint);
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        // OuterRect includes the frame; the outer size is fixed at 570 by 470.
        QCOMPARE(window.OuterRect().size(), QSize(570, 470));
        const QRect screen = window.screen()->geometry();
        // Centred with integer division: on a 1920 by 1080 screen the top-left is ((1920 - 570) /
        // 2, (1080 - 470) / 2) = (675, 305).
        QCOMPARE(window.OuterRect().topLeft(), QPoint((screen.width() - 570) / 2, (screen.height() - 470) / 2));
        // The icon must supply every listed square size, so no size is scaled from another.
        for (int size : {256, 192, 128, 96, 64, 48, 32, 24, 20, 16}) {
            QVERIFY2(window.windowIcon().availableSizes().contains(QSize(size, size)),
                     qPrintable(QString::number(size)));
        }
        QCOMPARE(window.centralWidget(), window.View());
        QCOMPARE(window.View()->geometry().size(),
                 window.centralWidget()->parentWidget()->size() - QSize(0, window.menuBar()->height()));
        QVERIFY(window.View()->verticalHeader()->isHidden());
        // A new window has only the time column and no target columns.
        QCOMPARE(window.Model()->columnCount(), 1);
        QCOMPARE(window.Model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("时间"));
        QCOMPARE(window.View()->columnWidth(0), 128);
        QCOMPARE(window.View()->GridFont().pointSize(), 9);
        QVERIFY(window.View()->GridFont().family().contains(QStringLiteral("CJK")) ||
                window.View()->GridFont().family() == QStringLiteral("微软雅黑"));
        QCOMPARE(window.View()->palette().color(QPalette::Text), QColor(Qt::black));
        // 16777215 is 0xFFFFFF, every channel full, so both colours start white.
        QCOMPARE(window.View()->TextBackgroundColour(), 16777215);
        QCOMPARE(window.View()->BackgroundColour(), 16777215);
        QCOMPARE(window.ClickedColumn(), 0);
        // Sampling stays off until the created step runs.
        QCOMPARE(window.Sampling().Period(), 0);
        bool restored = false;
        // The restore callback records the period at the moment it runs, which shows the order:
        // sampling is already on at 1000 when the settings are restored.
        window.SetRestoreSettings([&] { restored = window.Sampling().Period() == 1000; });
        window.RunCreatedStep();
        QVERIFY2(restored, "the restore runs after sampling has been switched on");
        QCOMPARE(window.Sampling().Period(), 1000);
    }

    void build_menus_matchTheTable() {
        const QList<QAction*> bar = m_window->menuBar()->actions();
        // "设置" first; the view menu beside it is tested with its own unit.
        QCOMPARE(bar.size(), 2);
        QCOMPARE(bar[0]->text(), QStringLiteral("设置"));
        // Each line is level|caption|shortcut|tick|enabled as built by FlattenMenu; the level-2
        // lines belong to the entry above them whose tick is "-".
        const QStringList expected = {
            "1|开始/暂停(&S)|F1|-|e",
            "1|-",
            "1|添加域名/网站...(&A)|Ctrl+A|-|e",
            "1|文本背景色...(&B)|Ctrl+B|-|e",
            "1|背景色...(&C)|Ctrl+C|-|e",
            "1|-",
            "1|整行选择(&I)||x|e",
            "1|表头(&U)||x|e",
            "1|表格线(&L)||o|e",
            "1|表列可拖动(&D)||x|e",
            "1|表头可单击(&K)||x|e",
            "1|热点追踪(&M)||-|e",
            "2|开启热点追踪(&M)||o|e",
            "2|手型指针(&H)||o|d",
            "2|标注非热点(&I)||o|d",
            "2|标注热点(&H)||o|d",
            "1|可编辑第一项(&E)||o|e",
            "1|平面滚动条(&S)||x|e",
            "1|单项选择(&O)||x|e",
            "1|始终显示选择项(&W)||x|e",
            "1|-",
            "1|保存设置(&S)|Ctrl+S|-|e",
        };
        // Comparing whole lists checks the order, the separators and the nesting all at once, not
        // only each entry on its own.
        QCOMPARE(FlattenMenu(bar[0]->menu(), 1), expected);
    }

    void pressShortcut_gridFocused_reachesItsCommand_data() {
        QTest::addColumn<QKeySequence>("key");
        QTest::addColumn<QString>("expected");
        // Each row names the outcome that the test function checks for that key.
        QTest::newRow("F1 pauses") << QKeySequence(Qt::Key_F1) << "period 0";
        QTest::newRow("Ctrl+A opens the add dialog") << QKeySequence(Qt::CTRL | Qt::Key_A) << "dialog";
        QTest::newRow("Ctrl+B text background") << QKeySequence(Qt::CTRL | Qt::Key_B) << "colour text 0";
        // Ctrl+C would normally copy from the grid; here it must run the background colour command
        // and leave the clipboard as it was.
        QTest::newRow("Ctrl+C background, no copy") << QKeySequence(Qt::CTRL | Qt::Key_C) << "colour back 0";
        QTest::newRow("Ctrl+S saves") << QKeySequence(Qt::CTRL | Qt::Key_S) << "save";
    }
    void pressShortcut_gridFocused_reachesItsCommand() {
        QFETCH(QKeySequence, key);
        QFETCH(QString, expected);
        MainWindow& window = *m_window;
        // Sampling is switched on first, so a working F1 shows up as the period dropping to 0.
        window.Sampling().SetPeriod(1000);
        QStringList log;
        // Every colour command is answered with black without a real dialog, so the command shows
        // up both in the log and as a colour of 0.
        window.SetColourDialogRunner([&](QWidget*) -> std::optional<QColor> {
            log << QStringLiteral("colour");
            return QColor(Qt::black);
        });
        window.SetSaveSettings([&] {
            log << QStringLiteral("save");
            return true;
        });
        // Three rows and a selected row give Ctrl+C something it could copy if the grid handled
        // it.
        InsertRows(*window.Model(), 3);
        window.View()->selectRow(1);
        window.View()->setFocus();
        // A known clipboard text lets the Ctrl+C row prove that nothing was copied.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        if (expected == "dialog") {
            // Only the Ctrl+A row expects a window; that dialog is dismissed with Esc.
            WhenOpened([&](QWidget* opened) {
                if (qobject_cast<tarvelin::AddTargetDialog*>(opened) != nullptr) log << QStringLiteral("dialog");
                // The handler may be called without a window, so it only logs a real add dialog
                // and stops before touching a null pointer.
                if (opened == nullptr) return;
                QTest::keyClick(opened, Qt::Key_Escape);
                // Otherwise the late close in WhenOpened would hide an Esc that did nothing.
                QVERIFY2(!opened->isVisible(), "Esc left the add dialog open");
            });
        }
        // The keys go to the view itself, so every shortcut must work while the grid has focus.
        QTest::keySequence(window.View(), key);
        if (expected == "period 0") {
            QCOMPARE(window.Sampling().Period(), 0);
        } else if (expected == "colour text 0") {
            QCOMPARE(log, QStringList{"colour"});
            QCOMPARE(window.View()->TextBackgroundColour(), 0);
        } else if (expected == "colour back 0") {
            QCOMPARE(log, QStringList{"colour"});
            QCOMPARE(window.View()->BackgroundColour(), 0);
            QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
        } else {
            QCOMPARE(log, QStringList{expected});
        }
        // No row adds a target, including the Ctrl+A row whose dialog is left with Esc.
        QCOMPARE(window.Targets().TargetCount(), 0);
    }

    void deleteSecond_ofThree_keepsListsAndColumnsInStep() {
        MainWindow& window = *m_window;
        AddThroughDialog(window, QStringLiteral("one"), QStringLiteral("127.0.0.1"));
        AddThroughDialog(window, QStringLiteral("two"), QStringLiteral("127.0.0.2"));
        AddThroughDialog(window, QStringLiteral("three"), QStringLiteral("127.0.0.3"));
        QCOMPARE(window.Targets().TargetCount(), 3);
        // Columns added through the dialog open 66 wide; widening the third to 90 then shows
        // whether a width moves with its target.
        QCOMPARE(window.View()->columnWidth(3), 66);
        window.View()->setColumnWidth(3, 90);
        InsertRows(*window.Model(), 2);
        // Target k gets a result of 10·k, i.e. 10, 20 and 30 ms, so each column's contents can be
        // followed after the delete.
        for (int k = 1; k <= 3; ++k) window.Model()->SetResult(2, window.Targets().IdAt(k), 10 * k);

        WhenOpened(
            [](QWidget* popup) {
                QVERIFY(popup != nullptr);
                // D is the accelerator of the header menu's delete entry.
                QTest::keyClick(popup, Qt::Key_D);
            },
            true);
        // Column 2 is the second target, column 0 being time.
        ClickHeader(window, 2);

        // A completed delete clears the clicked column to -1.
        QCOMPARE(window.ClickedColumn(), -1);
        QCOMPARE(window.Targets().TargetCount(), 2);
        QCOMPARE(TitleOf(window, 1), QStringLiteral("one"));
        QCOMPARE(TitleOf(window, 2), QStringLiteral("three"));
        QCOMPARE(AddressOf(window, 2), QStringLiteral("127.0.0.3"));
        QCOMPARE(window.Model()->columnCount(), 3);
        QCOMPARE(window.Model()->headerData(2, Qt::Horizontal).toString(), QStringLiteral("three"));
        // The third target's 30ms is now in column 2 and the first target's 10ms stays in column
        // 1, so results moved with their target.
        QCOMPARE(window.Model()->CellText(0, 2), QStringLiteral("30ms"));
        QCOMPARE(window.Model()->CellText(0, 1), QStringLiteral("10ms"));
        // The width of 90 followed the third target from column 3 to column 2.
        QCOMPARE(window.View()->columnWidth(2), 90);
        QCOMPARE(window.Model()->rowCount(), 2);
    }

    void clickHeader_timeColumnOrDismissed_changesNothing_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<bool>("opensMenu");
        // Column 0 is the time column, which opens no menu; column 1 is a target whose menu is
        // dismissed with Esc.
        QTest::newRow("time column") << 0 << false;
        QTest::newRow("target column, menu dismissed") << 1 << true;
    }
    void clickHeader_timeColumnOrDismissed_changesNothing() {
        QFETCH(int, column);
        QFETCH(bool, opensMenu);
        MainWindow& window = *m_window;
        // AddTarget is given the column width directly; 70 is checked at the end to show that
        // nothing rebuilt the column.
        window.AddTarget(QStringLiteral("a"), QStringLiteral("127.0.0.1"), 70);
        InsertRows(*window.Model(), 1);
        QString shown;
        QPoint offset;
        // Only the target-column row sets up a handler for the popup.
        if (opensMenu)
            WhenOpened(
                [&](QWidget* popup) {
                    QVERIFY(popup != nullptr);
                    auto* menu = qobject_cast<QMenu*>(popup);
                    shown = menu->title();
                    // The menu's title and each entry's text are joined with "/" so that a single
                    // string covers the whole menu.
                    for (QAction* item : menu->actions()) shown += QStringLiteral("/") + item->text();
                    // The menu is expected to open 3 pixels right of and below the cursor.
                    offset = menu->pos() - QCursor::pos();
                    QTest::keyClick(popup, Qt::Key_Escape);
                },
                true);
        ClickHeader(window, column);
        if (!opensMenu) {
            QTest::qWait(100);  // long enough for a popup that should not come
            // Neither the time column nor anything else may have opened a popup.
            QCOMPARE(QApplication::activePopupWidget(), nullptr);
        }
        // The tab inside the entry's text separates its caption from the Del key name shown beside
        // it.
        QCOMPARE(shown, opensMenu ? QStringLiteral("右键菜单/删除(&D)\tDel") : QString());
        if (opensMenu) QCOMPARE(offset, QPoint(3, 3));
        // The clicked column is recorded even when nothing is deleted, both for the time column
        // and for a dismissed menu.
        QCOMPARE(window.ClickedColumn(), column);
        QCOMPARE(window.Targets().TargetCount(), 1);
        QCOMPARE(window.Model()->columnCount(), 2);
        QCOMPARE(window.Model()->rowCount(), 1);
        QCOMPARE(window.View()->columnWidth(1), 70);
        // Del in the window runs nothing: the context menu's key name is only shown.
        window.View()->setFocus();
        // Del is sent to the view with focus, where a working shortcut would have deleted the
        // target.
        QTest::keyClick(window.View(), Qt::Key_Delete);
        QCOMPARE(window.Targets().TargetCount(), 1);
    }

    void deleteCommand_staleClickedColumn_leavesListsAlone() {
        MainWindow& window = *m_window;
        window.AddTarget(QStringLiteral("a"), QStringLiteral("127.0.0.1"), 66);
        window.DeleteTargetCommand();  // ClickedColumn 0 at start: the time column is never deleted
        QCOMPARE(window.Targets().TargetCount(), 1);
        QCOMPARE(window.Model()->columnCount(), 2);
        // A refused delete still resets the clicked column to -1, so a repeat cannot act on an old
        // click.
        QCOMPARE(window.ClickedColumn(), -1);
        window.DeleteTargetCommand();  // -1 after a delete
        QCOMPARE(window.Targets().TargetCount(), 1);
        QCOMPARE(window.Model()->columnCount(), 2);
    }

    void pressF2_variousStates_editsFirstSelectedRowOnlyWhenAllowed_data() {
        QTest::addColumn<bool>("editing");
        QTest::addColumn<bool>("single");
        // The rows to select, in the order they are selected.
        QTest::addColumn<QList<int>>("selected");
        QTest::addColumn<int>("modifiers");
        // -1 means no editor may open.
        QTest::addColumn<int>("editedRow");
        QTest::newRow("no row selected") << true << true << QList<int>{} << 0 << -1;
        QTest::newRow("editing off") << false << true << QList<int>{2} << 0 << -1;
        QTest::newRow("row selected") << true << true << QList<int>{2} << 0 << 2;
        QTest::newRow("Ctrl+F2") << true << true << QList<int>{2} << int(Qt::ControlModifier) << 2;
        QTest::newRow("Shift+F2") << true << true << QList<int>{2} << int(Qt::ShiftModifier) << 2;
        // With single selection off, rows 4, 1 and 3 are selected in that order, and row 1 is
        // expected to be edited: the lowest row, not the first one picked.
        QTest::newRow("several selected") << true << false << QList<int>{4, 1, 3} << 0 << 1;
    }
    void pressF2_variousStates_editsFirstSelectedRowOnlyWhenAllowed() {
        QFETCH(bool, editing);
        QFETCH(bool, single);
        QFETCH(QList<int>, selected);
        QFETCH(int, modifiers);
        QFETCH(int, editedRow);
        MainWindow& window = *m_window;
        // Options are set through the window's option runner, so each row starts from the option
        // states of a fresh window.
        if (editing) window.Options().Run(DisplayOption::kEditFirst);
        if (!single) window.Options().Run(DisplayOption::kSingle);
        InsertRows(*window.Model(), 6);
        for (int row : selected) {
            // The Rows flag selects the whole row, as a user's click would.
            window.View()->selectionModel()->select(window.Model()->index(row, 0),
                                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        window.View()->setFocus();
        QTest::keyClick(window.View(), Qt::Key_F2, Qt::KeyboardModifiers(modifiers));
        // An editor shows up as a QLineEdit holding the focus; none means F2 did nothing.
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        if (editedRow < 0) {
            QVERIFY(editor == nullptr);
            QVERIFY(!window.View()->IsEditing());
        } else {
            QVERIFY(editor != nullptr);
            // The editor opens on the cell's current text.
            QCOMPARE(editor->text(), window.Model()->CellText(editedRow, 0));
            // Selecting everything first makes the typed text replace the old text instead of
            // being added to it.
            editor->selectAll();
            QTest::keyClicks(editor, "edited");
            QTest::keyClick(editor, Qt::Key_Return);
            // The confirmed text replaces the cell's; the view commits it from its event loop.
            QTRY_COMPARE(window.Model()->CellText(editedRow, 0), QStringLiteral("edited"));
        }
    }

    void colourCommand_dialogResult_setsOnlyAConfirmedColour_data() {
        QTest::addColumn<bool>("textBackground");
        // The invalid colour makes the runner report no choice.
        QTest::addColumn<QColor>("chosen");  // invalid: cancelled
        QTest::addColumn<int>("expectedText");
        QTest::addColumn<int>("expectedBack");
        QTest::newRow("text, cancelled") << true << QColor() << 16777215 << 16777215;
        QTest::newRow("text, black") << true << QColor(Qt::black) << 0 << 16777215;
        // Red (255, 0, 0) reads as 255 and blue (0, 0, 255) as 0xff0000, so the stored value keeps
        // red in the low byte and blue in the high byte.
        QTest::newRow("text, red") << true << QColor(255, 0, 0) << 255 << 16777215;
        // A cancelled dialog leaves both colours at 0xFFFFFF.
        QTest::newRow("back, cancelled") << false << QColor() << 16777215 << 16777215;
        QTest::newRow("back, black") << false << QColor(Qt::black) << 16777215 << 0;
        QTest::newRow("back, blue") << false << QColor(0, 0, 255) << 16777215 << 0xff0000;
    }
    void colourCommand_dialogResult_setsOnlyAConfirmedColour() {
        QFETCH(bool, textBackground);
        QFETCH(QColor, chosen);
        QFETCH(int, expectedText);
        QFETCH(int, expectedBack);
        MainWindow& window = *m_window;
        window.AddTarget(QStringLiteral("a"), QStringLiteral("127.0.0.1"), 80);
        InsertRows(*window.Model(), 4);
        window.SetColourDialogRunner([chosen](QWidget*) -> std::optional<QColor> {
            // No valid colour gives nullopt, the runner's answer for a dialog that was not
            // confirmed.
            if (!chosen.isValid()) return std::nullopt;
            return chosen;
        });
        textBackground ? window.TextBackgroundCommand() : window.BackgroundCommand();
        QCOMPARE(window.View()->TextBackgroundColour(), expectedText);
        QCOMPARE(window.View()->BackgroundColour(), expectedBack);
        // Changing a colour keeps the rows and the column widths.
        QCOMPARE(window.Model()->rowCount(), 4);
        QCOMPARE(window.View()->columnWidth(1), 80);
    }

    void qtColourDialog_afterCustomColourSet_opensOnDefaultWithoutIt() {
        // A custom colour is set beforehand to show that ChooseColour does not carry it into its
        // dialog.
        QColorDialog::setCustomColor(0, QColor(10, 20, 30));
        QColor current;
        QColor custom;
        WhenOpened([&](QWidget* opened) {
            auto* dialog = qobject_cast<QColorDialog*>(opened);
            QVERIFY(dialog != nullptr);
            current = dialog->currentColor();
            custom = QColorDialog::customColor(0);
            // Rejecting the dialog lets ChooseColour return without a choice.
            dialog->reject();
        });
        // A rejected dialog gives kNoColour.
        QCOMPARE(tarvelin::ChooseColour(m_window->View()), tarvelin::kNoColour);
        // The dialog opens on white, and the custom slot set above has been set back to white
        // before the dialog showed it.
        QCOMPARE(current, QColor(Qt::white));
        QCOMPARE(custom, QColor(Qt::white));
    }

    void pressEscape_editorThenWindow_cancelsEditThenCloses() {
        MainWindow& window = *m_window;
        // Editing the first column has to be switched on before F2 opens an editor.
        window.Options().Run(DisplayOption::kEditFirst);
        InsertRows(*window.Model(), 2);
        const QString label = window.Model()->CellText(0, 0);
        window.View()->selectRow(0);
        window.View()->setFocus();
        QTest::keyClick(window.View(), Qt::Key_F2);
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        QVERIFY(editor != nullptr);
        QTest::keyClicks(editor, QStringLiteral("typed"));
        // This Esc ends the edit without saving and must not reach the window.
        QTest::keyClick(editor, Qt::Key_Escape);
        QVERIFY(window.isVisible());
        QVERIFY(!window.View()->IsEditing());
        // The typed text is dropped and the cell keeps its earlier label.
        QCOMPARE(window.Model()->CellText(0, 0), label);

        // Once no editor is open, Esc on the grid closes the window.
        QTest::keyClick(window.View(), Qt::Key_Escape);
        QVERIFY(!window.isVisible());
    }

    void tellEchoUnavailable_reason_showsOneNonModalNotice() {
        m_window->TellEchoUnavailable(QStringLiteral("echo requests are not allowed"));
        // The notice is found as a named child of the window.
        auto* notice = m_window->findChild<QMessageBox*>(QStringLiteral("EchoUnavailableNotice"));
        QVERIFY(notice != nullptr);
        QVERIFY(notice->isVisible());
        // The notice does not block the window; no modal widget is active while it shows.
        QVERIFY(!notice->isModal());
        QCOMPARE(notice->text(), QStringLiteral("echo requests are not allowed"));
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
    }

    // The notice names the command that grants the right with the program's real path, and the system's
    // reason where there is one.
    void echoUnavailableText_eachProblem_saysWhatToDo_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("expected");
        using Kind = tarvelin::EngineProblem::Kind;
        // For a missing right, the text gives the setcap command that names the program's path
        // taken from the problem.
        QTest::newRow("no right") << int(Kind::NotPermitted) << EPERM
                                  << QStringLiteral("sudo setcap cap_net_raw+ep /opt/tarvelin/bin/tarvelin");
        // The other kinds give the system's wording for errno, e.g. EMFILE as "Too many open
        // files".
        QTest::newRow("socket refused") << int(Kind::SocketRefused) << EMFILE << QStringLiteral("Too many open files");
        QTest::newRow("could not start") << int(Kind::StartFailed) << ENOMEM
                                         << QStringLiteral("Cannot allocate memory");
    }
    void echoUnavailableText_eachProblem_saysWhatToDo() {
        QFETCH(int, kind);
        QFETCH(int, error);
        QFETCH(QString, expected);
        // The kind goes through the data table as an int and is turned back into the enum here.
        const tarvelin::EngineProblem problem{static_cast<tarvelin::EngineProblem::Kind>(kind), error,
                                              "/opt/tarvelin/bin/tarvelin"};
        const QString text = MainWindow::EchoUnavailableText(problem);
        QVERIFY2(text.contains(expected), qPrintable(text));
        // Every text, whatever the kind, opens with the same heading.
        QVERIFY2(text.startsWith(QStringLiteral("无法测量延迟")), qPrintable(text));
    }

    void pressF1_pauseThenResume_titleShowsPausedMeanwhile() {
        MainWindow& window = *m_window;
        // The created step switches sampling on at 1000 before F1 is pressed.
        window.RunCreatedStep();
        QCOMPARE(window.windowTitle(), QStringLiteral("Tarvelin"));
        window.View()->setFocus();
        QTest::keyClick(window.View(), Qt::Key_F1);
        QCOMPARE(window.Sampling().Period(), 0);
        // While paused, the title carries a suffix; resuming takes it away again.
        QCOMPARE(window.windowTitle(), QStringLiteral("Tarvelin - 已暂停"));
        window.AddTarget(QStringLiteral("a"), QStringLiteral("127.0.0.1"), 66);  // other commands keep it
        QCOMPARE(window.windowTitle(), QStringLiteral("Tarvelin - 已暂停"));
        QTest::keyClick(window.View(), Qt::Key_F1);
        // A second F1 brings back the period of 1000 that was in use before the pause.
        QCOMPARE(window.Sampling().Period(), 1000);
        QCOMPARE(window.windowTitle(), QStringLiteral("Tarvelin"));
    }

    void emptyGrid_noTargets_showsHowToAddOneUntilATargetExists() {
        MainWindow& window = *m_window;
        QWidget* hint = window.EmptyHint();
        // A new window with no targets shows the hint as soon as it appears.
        QVERIFY(hint != nullptr);
        auto* label = qobject_cast<QLabel*>(hint);
        QVERIFY(label != nullptr);
        QVERIFY(hint->isVisible());
        // The hint names the Ctrl+A shortcut for adding a target.
        QVERIFY(label->text().contains(QStringLiteral("Ctrl+A")));
        // It covers the grid's cell area and lets clicks through to the grid.
        QCOMPARE(hint->geometry(), window.View()->viewport()->geometry());
        QVERIFY(hint->testAttribute(Qt::WA_TransparentForMouseEvents));

        // The first target hides the hint.
        AddThroughDialog(window, QStringLiteral("one"), QStringLiteral("127.0.0.1"));
        QVERIFY(!hint->isVisible());
        WhenOpened(
            [](QWidget* popup) {
                QVERIFY(popup != nullptr);
                QTest::keyClick(popup, Qt::Key_D);
            },
            true);
        // Deleting the only target through the header menu brings the hint back.
        ClickHeader(window, 1);
        QCOMPARE(window.Targets().TargetCount(), 0);
        QVERIFY(hint->isVisible());
        window.resize(window.size() + QSize(40, 30));
        // The hint's geometry catches up only once the resize has gone through the event loop, so
        // QTRY waits for it.
        QTRY_COMPARE(hint->geometry(), window.View()->viewport()->geometry());
    }

    // The window keeps no more targets than the prober: a restore keeps the first ones and says how many
    // the file held, and the add command is refused before its dialog, with a notice that says what to do.
    // A small most stands in for the hundred thousand, which only differ in how long the window takes.
    void restore_moreThanTheMost_keepsTheFirstAndRefusesMore() {
        MainWindow& window = *m_window;
        // Before the override, the limit is the shared kMostTargets constant.
        QCOMPARE(window.MostTargets(), tarvelin::kMostTargets);
        constexpr int kMost = 5;
        window.SetMostTargetsForTest(kMost);
        window.SetRestoreSettings([&] {
            // The restore offers 7 targets against a limit of 5, so the last two are left out.
            for (int i = 1; i <= kMost + 2; ++i) {
                window.AddTarget(QStringLiteral("t%1").arg(i), QStringLiteral("127.0.0.%1").arg(i), 66);
            }
        });
        window.RunCreatedStep();
        QCOMPARE(window.Targets().TargetCount(), kMost);
        // Five target columns plus the time column.
        QCOMPARE(window.Model()->columnCount(), kMost + 1);
        // The fifth target is the last one kept, so the restore keeps the first ones in order.
        QCOMPARE(TitleOf(window, kMost), QStringLiteral("t%1").arg(kMost));
        QCOMPARE(AddressOf(window, kMost), QStringLiteral("127.0.0.%1").arg(kMost));
        auto* leftOut = window.findChild<QMessageBox*>(QStringLiteral("TargetsLeftOutNotice"));
        QVERIFY(leftOut != nullptr);
        QVERIFY(leftOut->isVisible());
        QVERIFY(!leftOut->isModal());
        // The text comes from TargetsLeftOutText with the count in the file and the count loaded,
        // 7 and 5 here.
        QCOMPARE(leftOut->text(), MainWindow::TargetsLeftOutText(kMost + 2, kMost));
        QVERIFY(leftOut->text().contains(QStringLiteral("有 7 个目标")));
        QVERIFY(leftOut->text().contains(QStringLiteral("只载入了前 5 个")));

        // Were the dialog to open, this closes it and the test fails instead of hanging.
        bool dialogShown = false;
        // The timer is tied to guard, so it is cancelled when guard goes out of scope at the end
        // of the test.
        QObject guard;
        QTimer::singleShot(200, &guard, [&dialogShown] {
            // After 200 ms any modal widget that is open is noted and closed, so a wrongly opened
            // dialog cannot block the test.
            if (QWidget* modal = QApplication::activeModalWidget()) {
                dialogShown = true;
                modal->close();
            }
        });
        window.AddTargetCommand();
        QVERIFY2(!dialogShown, "the add dialog opened on a full window");
        // A direct AddTarget is refused as well, and shows a notice of its own.
        window.AddTarget(QStringLiteral("more"), QStringLiteral("127.0.0.9"), 66);
        QCOMPARE(window.Targets().TargetCount(), kMost);
        QCOMPARE(window.Model()->columnCount(), kMost + 1);
        const auto refused = window.findChildren<QMessageBox*>(QStringLiteral("TooManyTargetsNotice"));
        // Two notices: one from the add command and one from AddTarget, since each refusal makes
        // its own.
        QCOMPARE(refused.size(), 2);
        QCOMPARE(refused.front()->text(), MainWindow::TooManyTargetsText(kMost));
        QVERIFY(refused.front()->text().startsWith(QStringLiteral("已有 5 个目标")));
    }

  private:
    // Created anew in init for each test and destroyed in cleanup.
    std::unique_ptr<MainWindow> m_window;
};

// QTEST_MAIN provides main, creates the application object and runs every test slot; the moc
// include is required because the class declaring Q_OBJECT lives in this file.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
