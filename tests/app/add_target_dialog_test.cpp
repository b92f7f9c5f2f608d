// The add-target dialog opened by the real add command: its layout, the three ways to confirm and the ways
// to leave without adding, with the grid's columns and the target lists checked afterwards.

#include "app/add_target_dialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QTest>
#include <QTranslator>

#include "app/main_window.h"
#include "app/results_model.h"
#include "app/results_view.h"
#include "app_test_support.h"

using tarvelin::AddTargetDialog;
using tarvelin::MainWindow;
using tarvelin::testing::AddressOf;
using tarvelin::testing::TitleOf;
using tarvelin::testing::TypeText;
using tarvelin::testing::WhenOpened;

namespace {

// Runs the add command with act driving the dialog once it is open; act must close the dialog.
void RunAdd(MainWindow& window, std::function<void(AddTargetDialog&)> act) {
    // The poll is armed before AddTargetCommand because that call blocks in the dialog's own event
    // loop, and the poll's timer fires inside that loop; act is moved into the callback, so the
    // callback owns it.
    WhenOpened([act = std::move(act)](QWidget* opened) {
        // The cast yields nullptr when WhenOpened gave up after twenty seconds with no modal
        // widget, or when the modal widget is not this dialog type.
        auto* dialog = qobject_cast<AddTargetDialog*>(opened);
        // QVERIFY returns from this lambda only, not from the test function; the failure is still
        // recorded, so the test function's later checks also run.
        QVERIFY(dialog != nullptr);
        // Mnemonics and the default button answer only in the application's active window, and the platform
        // reports the dialog's activation later, through the event queue. QTest::qWaitForWindowActive cannot
        // wait for that: QWindow::isActive() holds for a dialog as soon as its parent window has the focus,
        // so it returns at once while the main window is still the active one.
        dialog->activateWindow();
        if (!QTest::qWaitFor([dialog] { return QApplication::activeWindow() == dialog; })) {
            // QFAIL returns at once, so the dialog is rejected first; otherwise AddTargetCommand
            // would stay blocked until WhenOpened's fifteen-second late close.
            dialog->reject();
            QFAIL("the dialog never became the active window, so its mnemonics could not answer");
        }
        // act runs while the dialog's modal loop is still on the stack, so it can click, type and
        // read the dialog's children directly.
        act(*dialog);
        // A confirm or cancel that did nothing would otherwise be hidden by the late close in WhenOpened. A
        // mnemonic clicks its button through a short animation, so the dialog may close a little later.
        if (!QTest::qWaitFor([dialog] { return !dialog->isVisible(); })) {
            // Rejecting here ends the modal loop, so AddTargetCommand returns before QFAIL leaves
            // the lambda.
            dialog->reject();
            QFAIL("the dialog stayed open after the click or key meant to close it");
        }
    });
    // Returns only after the dialog has closed, so by then act has run and its effects on the
    // target lists and grid can be checked.
    window.AddTargetCommand();
}

// Returns the first label whose text equals text exactly, '&' included, or nullptr when no label
// matches.
QLabel* LabelWithText(const QWidget& parent, const QString& text) {
    for (QLabel* label : parent.findChildren<QLabel*>()) {
        if (label->text() == text) return label;
    }
    return nullptr;
}

}  // namespace

// Each test function gets a new main window from init(), so target counts and grid columns start
// from nothing in every test and data row.
class AddTargetDialogTest : public QObject {
    Q_OBJECT

  private slots:
    void init() {
        m_window = std::make_unique<MainWindow>();
        m_window->show();
        // The main window must be active before a test starts, because the dialog opens over it
        // and keyboard events go to the active window.
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    }
    // Destroying the window between tests makes the leave test's counts of zero targets and one
    // column hold regardless of which tests ran before it.
    void cleanup() { m_window.reset(); }

    // Every value is read inside the lambda because the dialog is closed once RunAdd returns; the
    // checks come afterwards, so a failing check cannot leave the dialog open.
    void open_addCommand_showsDesignedLayoutWithFocusInTitle() {
        QRect outer;
        QRect screen;
        bool modal = false;
        bool fixed = false;
        Qt::WindowFlags flags;
        QMap<QString, QRect> places;
        QString caption;
        bool focusInTitle = false;
        bool okIsDefault = false;
        RunAdd(*m_window, [&](AddTargetDialog& dialog) {
            outer = dialog.frameGeometry();
            screen = dialog.screen()->geometry();
            modal = dialog.isModal();
            fixed = dialog.minimumSize() == dialog.maximumSize();
            flags = dialog.windowFlags();
            caption = dialog.windowTitle();
            focusInTitle = dialog.focusWidget() == dialog.TitleEdit() &&
                           QTest::qWaitFor([&] { return QApplication::focusWidget() == dialog.TitleEdit(); });
            okIsDefault = dialog.OkButton()->isDefault() && !dialog.CancelButton()->isDefault();
            places["标题:"] = LabelWithText(dialog, QStringLiteral("标题:"))->geometry();
            places["域名/网址:"] = LabelWithText(dialog, QStringLiteral("域名/网址:"))->geometry();
            places["TitleEdit"] = dialog.TitleEdit()->geometry();
            places["AddressEdit"] = dialog.AddressEdit()->geometry();
            places[dialog.OkButton()->text()] = dialog.OkButton()->geometry();
            places[dialog.CancelButton()->text()] = dialog.CancelButton()->geometry();
            // Rejecting closes the dialog without adding anything, which meets RunAdd's rule that
            // act must close it.
            dialog.reject();
        });
        QCOMPARE(caption, QStringLiteral("添加域名/网址"));
        QCOMPARE(outer.size(), QSize(380, 190));
        // The frame is centred on the whole screen geometry; on a 1920x1080 screen, (1920 - 380) /
        // 2 = 770 and (1080 - 190) / 2 = 445 give (770, 445).
        QCOMPARE(outer.topLeft(), QPoint((screen.width() - 380) / 2, (screen.height() - 190) / 2));
        QVERIFY(modal);
        QVERIFY(fixed);
        QVERIFY(flags & Qt::WindowMinimizeButtonHint);
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        // Minimize and close boxes are present but no maximize box, which fits the fixed size
        // checked above.
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        QVERIFY(focusInTitle);
        QVERIFY(okIsDefault);
        const QMap<QString, QRect> expected = {
            {"标题:", QRect(8, 8, 80, 24)},        {"域名/网址:", QRect(8, 40, 80, 24)},
            {"TitleEdit", QRect(40, 8, 320, 24)},  {"AddressEdit", QRect(8, 72, 352, 24)},
            {"确定(&O)", QRect(192, 112, 80, 32)}, {"取消(&C)", QRect(280, 112, 80, 32)},
        };
        // The button texts serve as keys, so this comparison also checks the captions "确定(&O)" and
        // "取消(&C)"; their & mnemonics give the Alt+O and Alt+C used later.
        QCOMPARE(places, expected);
    }

    // "Domain/addr" was all an English user read of the second label: each label must show its whole
    // text, clear of the box beside it, in both languages and with a large font.
    void open_eitherLanguageOrLargeFont_labelsShowTheirWholeText_data() {
        QTest::addColumn<bool>("english");
        QTest::addColumn<int>("points");  // the application's font size; 0 keeps it
        // Font size 0 leaves the application font as it is, so these rows check the default size.
        QTest::newRow("zh") << false << 0;
        QTest::newRow("en") << true << 0;
        QTest::newRow("zh large font") << false << 18;
        QTest::newRow("en large font") << true << 18;
    }
    void open_eitherLanguageOrLargeFont_labelsShowTheirWholeText() {
        QFETCH(bool, english);
        QFETCH(int, points);
        // The translator is declared before the guard, so the guard runs first at scope end and
        // removes the translator while it still exists.
        QTranslator translator;
        if (english) {
            QVERIFY(translator.load(QStringLiteral(":/i18n/tarvelin_en.qm")));
            QCoreApplication::installTranslator(&translator);
        }
        const QFont before = QApplication::font();
        // Restores the font and translator even when a QVERIFY returns early, so later data rows
        // and tests see the default language and font.
        const auto restore = qScopeGuard([&] {
            QCoreApplication::removeTranslator(&translator);
            QApplication::setFont(before);
        });
        if (points > 0) {
            QFont large = before;
            large.setPointSize(points);
            QApplication::setFont(large);
        }
        // The dialog is built and shown directly rather than through the add command, so show()
        // does not block and no WhenOpened polling is needed.
        AddTargetDialog dialog(m_window.get());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QList<QLabel*> labels = dialog.findChildren<QLabel*>();
        // Exactly two labels are expected, so the loop covers the title label and the address
        // label.
        QCOMPARE(labels.size(), 2);
        for (const QLabel* label : labels) {
            // The '&' only marks a mnemonic and is not drawn, so it is left out of the measured
            // width.
            const QString shown = label->text().remove(QLatin1Char('&'));
            // Measured in the label's own font metrics, so the large-font rows measure the text at
            // 18 points.
            const int needed = label->fontMetrics().horizontalAdvance(shown);
            QVERIFY2(
                label->contentsRect().width() >= needed,
                qPrintable(QStringLiteral("\"%1\" needs %2 px, has %3").arg(shown).arg(needed).arg(label->width())));
            // right() is the last pixel inside the label, so it must be below the dialog's width.
            QVERIFY2(label->geometry().right() < dialog.width(), qPrintable(shown + " runs out of the dialog"));
            // Nothing lies over the label's text.
            const QRect text(label->geometry().topLeft(), QSize(needed, label->height()));
            for (const QWidget* box :
                 {static_cast<QWidget*>(dialog.TitleEdit()), static_cast<QWidget*>(dialog.AddressEdit())}) {
                QVERIFY2(!box->geometry().intersects(text), qPrintable(shown + " lies under an edit box"));
            }
        }
        // Whatever the language or font, the title box keeps its right edge at 40 + 320 - 1 = 359;
        // only its left edge may move.
        QCOMPARE(dialog.TitleEdit()->geometry().right(), QRect(40, 8, 320, 24).right());
        dialog.reject();
    }

    void confirm_clickEnterOrAltO_addsTargetWithItsColumn_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("keptTitle");
        QTest::addColumn<QString>("keptAddress");
        QTest::newRow("click OK") << "click"
                                  << "本机"
                                  << "127.0.0.1"
                                  << "本机"
                                  << "127.0.0.1";
        QTest::newRow("Enter") << "enter"
                               << "a b"
                               << "HTTP://127.0.0.1:80/x"
                               << "a b"
                               << "HTTP://127.0.0.1:80/x";
        QTest::newRow("Alt+O") << "alt"
                               << "a||b"
                               << "127.0.0.2"
                               << "a||b"
                               << "127.0.0.2";
        // Two empty fields still add a target; nothing in the dialog refuses empty input.
        QTest::newRow("both empty") << "enter"
                                    << ""
                                    << ""
                                    << ""
                                    << "";
        // Spaces around a typed or pasted text are dropped, those inside kept: " 127.0.0.1" probed nothing.
        QTest::newRow("spaces around") << "enter"
                                       << " spaced  title "
                                       << " 127.0.0.1"
                                       << "spaced  title"
                                       << "127.0.0.1";
        // U+3000, the ideographic space, is trimmed from both ends just like ASCII spaces.
        QTest::newRow("wide spaces") << "click"
                                     << "  本机\u3000"
                                     << "\u3000127.0.0.1 "
                                     << "本机"
                                     << "127.0.0.1";
        // A column with a blank caption named nothing: an empty title becomes the host that is probed.
        QTest::newRow("empty title, web address") << "enter"
                                                  << ""
                                                  << "HTTP://Example.COM:8080/x"
                                                  << "example.com"
                                                  << "HTTP://Example.COM:8080/x";
        // A title of only spaces counts as empty, so it becomes the trimmed address, which here is
        // itself the host.
        QTest::newRow("spaces for title") << "click"
                                          << "  "
                                          << " 127.0.0.1 "
                                          << "127.0.0.1"
                                          << "127.0.0.1";
        // With both fields only spaces, both end up empty and a target is still added.
        QTest::newRow("only spaces") << "enter"
                                     << "   "
                                     << " "
                                     << ""
                                     << "";
    }
    void confirm_clickEnterOrAltO_addsTargetWithItsColumn() {
        QFETCH(QString, how);
        QFETCH(QString, title);
        QFETCH(QString, address);
        QFETCH(QString, keptTitle);
        QFETCH(QString, keptAddress);
        MainWindow& window = *m_window;
        // No duplicate check: the second round with the same input must raise the count to two.
        for (int round = 1; round <= 2; ++round) {  // the same target twice gives two targets
            RunAdd(window, [&](AddTargetDialog& dialog) {
                TypeText(dialog.TitleEdit(), title);
                TypeText(dialog.AddressEdit(), address);
                if (how == "click") QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
                if (how == "enter") QTest::keyClick(dialog.AddressEdit(), Qt::Key_Return);
                // Alt+O goes to the dialog's window handle, so it passes through shortcut handling
                // the way a real key press on the dialog would.
                if (how == "alt") QTest::keyClick(dialog.windowHandle(), Qt::Key_O, Qt::AltModifier);
            });
            QCOMPARE(window.Targets().TargetCount(), round);
            QCOMPARE(TitleOf(window, round), keptTitle);
            QCOMPARE(AddressOf(window, round), keptAddress);
            // Column 0 belongs to something other than a target; each added target appends one
            // column after it.
            QCOMPARE(window.Model()->columnCount(), round + 1);
            // Column k's header is target k's stored title, so it must equal the trimmed or
            // derived title.
            QCOMPARE(window.Model()->headerData(round, Qt::Horizontal).toString(), keptTitle);
            // Each new target's column starts at 66 pixels wide.
            QCOMPARE(window.View()->columnWidth(round), 66);
        }
    }

    void leave_escCloseOrCancel_addsNothingAndNextOpensEmpty_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Esc") << "esc";
        QTest::newRow("close box") << "close";
        QTest::newRow("cancel button") << "cancel";
        QTest::newRow("Alt+C") << "altc";
    }
    void leave_escCloseOrCancel_addsNothingAndNextOpensEmpty() {
        QFETCH(QString, how);
        MainWindow& window = *m_window;
        RunAdd(window, [&](AddTargetDialog& dialog) {
            // keyClicks is enough here since the text is ASCII; typed text that is then discarded
            // shows that leaving adds nothing.
            QTest::keyClicks(dialog.TitleEdit(), QStringLiteral("typed"));
            QTest::keyClicks(dialog.AddressEdit(), QStringLiteral("127.0.0.1"));
            if (how == "esc") QTest::keyClick(dialog.AddressEdit(), Qt::Key_Escape);
            // close() sends a close event, as the title bar's close box does.
            if (how == "close") dialog.close();
            if (how == "cancel") QTest::mouseClick(dialog.CancelButton(), Qt::LeftButton);
            if (how == "altc") QTest::keyClick(dialog.windowHandle(), Qt::Key_C, Qt::AltModifier);
        });
        QCOMPARE(window.Targets().TargetCount(), 0);
        QCOMPARE(window.Model()->columnCount(), 1);
        // These placeholders differ from any real field text, so a second dialog that never opened
        // fails the comparisons below.
        QString title = QStringLiteral("not read");
        QString address = QStringLiteral("not read");
        RunAdd(window, [&](AddTargetDialog& dialog) {
            title = dialog.TitleEdit()->text();
            address = dialog.AddressEdit()->text();
            dialog.reject();
        });
        // The next dialog starts with empty fields; nothing typed into the dialog that was left
        // carries over.
        QCOMPARE(title, QString());
        QCOMPARE(address, QString());
    }

  private:
    // Owned here and replaced in init() before each test, reset in cleanup() after it.
    std::unique_ptr<MainWindow> m_window;
};

// QTEST_MAIN builds the application object and runs each private slot in order, with init() and
// cleanup() around each one.
QTEST_MAIN(AddTargetDialogTest)
#include "add_target_dialog_test.moc"
