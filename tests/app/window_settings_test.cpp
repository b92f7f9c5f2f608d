// config.ini through the real window: what one window saves, a new window restores at its created step,
// and a stored file with odd values still gives a usable window; a refused save tells the user why and
// can be tried again; a close with unsaved changes asks first. Runs as root for the refused saves (a
// root-owned file as uid 65534, a full tmpfs) and skips those, saying why, otherwise.

#include "app/window_settings.h"

#include <QFont>
#include <QHeaderView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <memory>

#include "../support/refused_saves.h"
#include "../support/sampling_doubles.h"
#include "app/main_window.h"
#include "app_test_support.h"
#include "settings/profile_file.h"

using tarvelin::CloseChoice;
using tarvelin::DisplayOption;
using tarvelin::MainWindow;
using tarvelin::testing::AddressOf;
using tarvelin::testing::RefusedSave;
using tarvelin::testing::RefusedSaveCase;
using tarvelin::testing::RefusedSaveCases;
using tarvelin::testing::TitleOf;

namespace {

// Starts a window bound to file, with a fake submit whose lambda ignores the address and returns 5
// for every submit. BindSettingsFile must come before RunCreatedStep, because the restore happens
// at that step; binding afterwards would leave the window on built-in values.
std::unique_ptr<MainWindow> StartWindow(const std::filesystem::path& file) {
    auto window = std::make_unique<MainWindow>();
    window->Sampling().SetSubmit(tarvelin::fakes::AnsweringSubmit([](const std::string&) { return 5; }));
    tarvelin::BindSettingsFile(*window, file);
    window->RunCreatedStep();
    return window;
}

// Only names the file and never creates it, so a test that writes nothing starts with no stored
// file, which NoFile_StartsWithBuiltInsAndSampling relies on.
std::filesystem::path FileIn(const QTemporaryDir& dir) {
    return std::filesystem::path(dir.path().toStdString()) / "config.ini";
}

// Mounts of the full-disk case stay inside this process; taken before any thread exists.
const bool g_privateMounts = tarvelin::testing::EnterPrivateMountNamespace();

// A stored file with one restored target and CRLF endings. The refused-save and close tests
// compare the bytes on disk against what was there before to show whether a save rewrote it.
const char kOldFile[] = "[Internet_Check_Settings_And_URL]\r\nStart=1\r\nItem_Number=1\r\nItem_1=old||127.0.0.1\r\n";

// Reads in binary so CRLF endings survive the comparison. A file that cannot be opened gives an
// empty string, which the refused-save test uses to tell whether a stored file existed.
std::string ReadAll(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

// Returns nullptr for an unknown name; the callers dereference the result directly, because their
// data rows are built from the same RefusedSaveCases list.
const RefusedSaveCase* FindCase(const QString& name) {
    for (const RefusedSaveCase& c : RefusedSaveCases()) {
        if (name == QLatin1String(c.name)) return &c;
    }
    return nullptr;
}

// Deletes the target of column through its header's context menu, as the user does.
void DeleteThroughHeader(MainWindow& window, int column) {
    // The handler is registered before the click so it is in place when the header's menu opens;
    // it presses D in that popup.
    tarvelin::testing::WhenOpened(
        [](QWidget* popup) {
            QVERIFY(popup != nullptr);
            QTest::keyClick(popup, Qt::Key_D);
        },
        true);
    QHeaderView* header = window.View()->horizontalHeader();
    // Aims at the middle of the section, e.g. a section starting at x 100 with width 66 is clicked
    // at x 133, half way down the header.
    const QPoint centre(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                        header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, centre);
}

// Undoes the cause of a refused save, as a user would after reading the message.
void Mend(RefusedSave kind, const std::filesystem::path& file) {
    // Each kind undoes its own refusal. Mode 0644 gives the owner write access again, removing
    // "filler" frees the full tmpfs, and a parent path that is a file is removed and made a
    // directory again. Other kinds leave nothing to undo.
    switch (kind) {
        case RefusedSave::kReadOnlyFile:
            std::filesystem::permissions(file, std::filesystem::perms(0644));
            break;
        case RefusedSave::kFullDisk:
            std::filesystem::remove(file.parent_path() / "filler");
            break;
        case RefusedSave::kFolderIsAFile:
            std::filesystem::remove(file.parent_path());
            std::filesystem::create_directories(file.parent_path());
            break;
        default:
            break;
    }
}

}  // namespace

class WindowSettingsTest : public QObject {
    Q_OBJECT

  private slots:
    // One insertion per restored column had the header, the views and every listener of the model redo
    // their work for all columns each time: a start with 10,000 targets took minutes.
    void Restore_ManyTargets_ColumnsArriveInOneInsertion() {
        // Writes 300 targets t1..t300 with addresses 127.0.0.(k%250+1), so k=250 gives 127.0.0.1.
        // Target 2 is stored 90 wide and every other target 66 wide.
        QTemporaryDir dir;
        const auto file = FileIn(dir);
        {
            std::ofstream out(file, std::ios::binary);
            out << "[Internet_Check_Settings_And_URL]\r\nItem_Number=300\r\n";
            for (int k = 1; k <= 300; ++k) {
                out << "Item_" << k << "=t" << k << "||127.0.0." << k % 250 + 1 << "\r\nItem_Width_" << k << "="
                    << (k == 2 ? 90 : 66) << "\r\n";
            }
        }
        // Built by hand rather than with StartWindow so the spy is attached before RunCreatedStep
        // and counts the restore's insertions.
        auto window = std::make_unique<MainWindow>();
        window->Sampling().SetSubmit(tarvelin::fakes::AnsweringSubmit([](const std::string&) { return 5; }));
        tarvelin::BindSettingsFile(*window, file);
        QSignalSpy inserted(window->Model(), &QAbstractItemModel::columnsInserted);
        window->RunCreatedStep();
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(window->Targets().TargetCount(), 300);
        // The model has one column more than there are targets, and target k sits at column k, so
        // 300 targets give 301 columns.
        QCOMPARE(window->Model()->columnCount(), 301);
        for (const int column : {1, 2, 300}) {
            QCOMPARE(window->Model()->headerData(column, Qt::Horizontal).toString(), QStringLiteral("t%1").arg(column));
            QCOMPARE(window->Model()->ColumnTarget(column), window->Targets().IdAt(column));
        }
        QCOMPARE(window->View()->columnWidth(2), 90);
        QCOMPARE(window->View()->columnWidth(3), 66);
        // A target added afterwards joins the grid at once.
        window->AddTarget(QStringLiteral("later"), QStringLiteral("127.0.0.1"), 70);
        QCOMPARE(window->Model()->columnCount(), 302);
        QCOMPARE(window->View()->columnWidth(301), 70);
    }

    void SaveThenRestart_ComesBackAsItWas() {
        QTemporaryDir dir;
        const auto file = FileIn(dir);
        auto first = StartWindow(file);
        // The first window is later compared through its own OuterRect, not through the rect asked
        // for here.
        first->SetOuterRect(QRect(40, 30, 700, 500));
        first->AddTarget(QStringLiteral("本机"), QStringLiteral("127.0.0.1"), 90);
        // This target has an empty address and width 0. The checks below expect it back as title
        // "a", address "b" and width 66.
        first->AddTarget(QStringLiteral("a||b"), QString(), 0);
        first->AddTarget(QStringLiteral("web"), QStringLiteral("https://Host.tld:8443/x"), 66);
        first->Options().Run(DisplayOption::kLine);
        first->Options().Run(DisplayOption::kHot);
        first->Options().Run(DisplayOption::kHand);
        first->Options().Run(DisplayOption::kSingle);
        first->View()->SetTextBackgroundColour(0x00FF00);
        first->View()->SetBackgroundColour(0);
        QFont font = first->View()->GridFont();
        font.setPointSize(13);
        font.setBold(true);
        font.setItalic(true);
        first->View()->SetGridFont(font);
        // Toggling the running sampler pauses it before the save, so the second window restores a
        // period of 0 instead of the 1000 it starts with when no file exists.
        first->Sampling().ToggleSampling();
        first->SaveSettingsCommand();

        auto second = StartWindow(file);
        QCOMPARE(second->OuterRect(), first->OuterRect());
        QCOMPARE(second->Sampling().Period(), 0);
        // Each option's tick must match, including the options this test never ran.
        for (const auto& info : tarvelin::kDisplayOptions) {
            QCOMPARE(second->Options().Ticked(info.option), first->Options().Ticked(info.option));
        }
        QCOMPARE(second->View()->TextBackgroundColour(), 0x00FF00);
        QCOMPARE(second->View()->BackgroundColour(), 0);
        QCOMPARE(second->View()->GridFont().pointSize(), 13);
        QVERIFY(second->View()->GridFont().bold());
        QVERIFY(second->View()->GridFont().italic());
        // Underline was never set, so it must not come back set after bold and italic are
        // restored.
        QVERIFY(!second->View()->GridFont().underline());
        QCOMPARE(second->View()->GridFont().family(), first->View()->GridFont().family());
        QCOMPARE(second->Targets().TargetCount(), 3);
        // The title holding "||" comes back cut at it, and its empty address stays a target.
        const QStringList titles = {QStringLiteral("本机"), QStringLiteral("a"), QStringLiteral("web")};
        const QStringList addresses = {QStringLiteral("127.0.0.1"), QStringLiteral("b"),
                                       QStringLiteral("https://Host.tld:8443/x")};
        // The widths of 90 and 66 come back as given, while the 0 given for the second target
        // comes back as 66.
        const int widths[] = {90, 66, 66};
        for (int k = 1; k <= 3; ++k) {
            QCOMPARE(TitleOf(*second, k), titles[k - 1]);
            QCOMPARE(AddressOf(*second, k), addresses[k - 1]);
            QCOMPARE(second->View()->columnWidth(k), widths[k - 1]);
        }
    }

    // With no stored file, the window runs sampling at 1000, has no targets and uses 16777215 as
    // the text background. Merely starting must not create the file.
    void NoFile_StartsWithBuiltInsAndSampling() {
        QTemporaryDir dir;
        auto window = StartWindow(FileIn(dir));
        QCOMPARE(window->Sampling().Period(), 1000);
        QCOMPARE(window->Targets().TargetCount(), 0);
        QCOMPARE(window->View()->TextBackgroundColour(), 16777215);
        QVERIFY(!std::filesystem::exists(FileIn(dir)));
    }

    void OddFile_GivesAUsableWindow() {
        QTemporaryDir dir;
        const auto file = FileIn(dir);
        {
            std::ofstream out(file, std::ios::binary);
            // The file uses LF endings, an empty Start, a text size of 0, an Item_Number of
            // INT_MAX and a negative width. There is no Item_2, so Item_3 is never read and only
            // one target is restored.
            out << "[Internet_Check_Settings_And_URL]\nLeft=-99999\nTop=-99999\nWidth=300\nHeight=200\n"
                   "Start=\nText_Size=0\nItem_Number=2147483647\nItem_1=x||127.0.0.1\nItem_Width_1=-5\n"
                   "Item_3=never||reached\n";
        }
        auto window = StartWindow(file);
        QCOMPARE(window->Sampling().Period(), 0);
        QVERIFY(window->View()->GridFont().pointSize() > 0);
        QCOMPARE(window->Targets().TargetCount(), 1);
        // The stored width of -5 comes back as 0.
        QCOMPARE(window->View()->columnWidth(1), 0);
        // The stored place lies off every screen, so the window is centred instead of lost.
        QVERIFY(window->screen()->geometry().intersects(window->OuterRect()));
    }

    // Adds one data row per refused-save case, named after it.
    void save_refused_tellsFileAndReasonAndKeepsTheTargets_data() {
        QTest::addColumn<QString>("name");
        for (const RefusedSaveCase& c : RefusedSaveCases()) QTest::newRow(c.name) << QString::fromLatin1(c.name);
    }
    void save_refused_tellsFileAndReasonAndKeepsTheTargets() {
        QFETCH(QString, name);
        // The setup needs root, so without it each row is skipped with the reason the support code
        // gives.
        if (const std::string why = tarvelin::testing::RefusedSavesUnavailable(); !why.empty()) {
            QSKIP(why.c_str());
        }
        const RefusedSaveCase& c = *FindCase(name);
        QTemporaryDir dir;
        // Prepares the refusal named by c.kind inside dir, around a settings file that starts with
        // kOldFile's content.
        tarvelin::testing::RefusedSaveSetup setup(c.kind, dir.path().toStdString(), kOldFile);
        QVERIFY(setup.ok);
        const std::string before = ReadAll(setup.file);
        auto window = StartWindow(setup.file);
        window->AddTarget(QStringLiteral("new"), QStringLiteral("127.0.0.2"), 66);
        QStringList shown;
        // Returning false gives up, so the save command must report failure after exactly one
        // message.
        window->SetSaveFailureRunner([&](QWidget*, const QString& text) {
            shown << text;
            return false;  // the user gives up for now
        });
        bool saved = true;
        {
            // Only the save runs as uid 65534 when the case needs it. The scope ends before the
            // checks, so reading the file afterwards happens as the caller again.
            tarvelin::testing::AsNobody nobody(c.asNobody);
            QVERIFY(nobody.ok);
            saved = window->SaveSettingsCommand();
        }
        QVERIFY(!saved);
        QCOMPARE(shown.size(), 1);
        const QString path = QString::fromStdString(setup.file.string());
        // std::make_error_code on c.expected gives the system's message for that error code, and
        // the message shown to the user must contain it alongside the path.
        const QString reason = QString::fromStdString(std::make_error_code(c.expected).message());
        QVERIFY2(shown[0].contains(path), qPrintable(shown[0]));
        QVERIFY2(shown[0].contains(reason), qPrintable(shown[0]));
        QVERIFY2(shown[0].contains(QStringLiteral("重试")), qPrintable(shown[0]));  // says what to do next
        // A refused save must leave the stored bytes exactly as they were, whether the file was
        // empty or held kOldFile.
        QCOMPARE(ReadAll(setup.file), before);
        // Everything stays in the window.
        QCOMPARE(window->Targets().TargetCount(), before.empty() ? 1 : 2);
        QCOMPARE(TitleOf(*window, window->Targets().TargetCount()), QStringLiteral("new"));
    }

    void save_refusedThenMended_retryStoresEverything_data() {
        QTest::addColumn<QString>("name");
        for (const RefusedSaveCase& c : RefusedSaveCases()) {
            // Cases that need the save to run as uid 65534 are left out, because this test saves
            // as the caller.
            if (!c.asNobody) QTest::newRow(c.name) << QString::fromLatin1(c.name);
        }
    }
    void save_refusedThenMended_retryStoresEverything() {
        QFETCH(QString, name);
        if (const std::string why = tarvelin::testing::RefusedSavesUnavailable(); !why.empty()) {
            QSKIP(why.c_str());
        }
        const RefusedSaveCase& c = *FindCase(name);
        QTemporaryDir dir;
        tarvelin::testing::RefusedSaveSetup setup(c.kind, dir.path().toStdString(), kOldFile);
        QVERIFY(setup.ok);
        auto window = StartWindow(setup.file);
        window->AddTarget(QStringLiteral("new"), QStringLiteral("127.0.0.2"), 66);
        int failures = 0;
        // The runner mends the cause and asks for a retry, so the second attempt succeeds. The
        // single counted failure shows the first attempt was the one refused.
        window->SetSaveFailureRunner([&](QWidget*, const QString&) {
            ++failures;
            Mend(c.kind, setup.file);
            return true;  // try again
        });
        QVERIFY(window->SaveSettingsCommand());
        QCOMPARE(failures, 1);
        const int count = window->Targets().TargetCount();
        // The retry must store the current target count and put the last target, "new", under the
        // matching item key in title||address form.
        QCOMPARE(tarvelin::ReadProfileString(setup.file, "Internet_Check_Settings_And_URL", "Item_Number", ""),
                 std::to_string(count));
        QCOMPARE(tarvelin::ReadProfileString(setup.file, "Internet_Check_Settings_And_URL",
                                             "Item_" + std::to_string(count), ""),
                 std::string("new||127.0.0.2"));
    }

    void close_changesSinceStored_asksAndFollowsTheAnswer_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("closed");
        QTest::addColumn<bool>("saved");
        // The answer column holds the CloseChoice as an int, and the runner casts it back.
        const int save = int(CloseChoice::kSave);
        const int discard = int(CloseChoice::kDiscard);
        const int cancel = int(CloseChoice::kCancel);
        QTest::newRow("nothing changed") << "none" << cancel << false << true << false;
        // Pausing sampling and moving the window do not count as unsaved changes.
        QTest::newRow("paused, moved: not asked about") << "pause" << cancel << false << true << false;
        QTest::newRow("target added, cancel") << "target" << cancel << true << false << false;
        QTest::newRow("target added, discard") << "target" << discard << true << true << false;
        QTest::newRow("target added, save") << "target" << save << true << true << true;
        QTest::newRow("restored target deleted, cancel") << "delete" << cancel << true << false << false;
        QTest::newRow("option, cancel") << "option" << cancel << true << false << false;
        QTest::newRow("colour, cancel") << "colour" << cancel << true << false << false;
        QTest::newRow("font, cancel") << "font" << cancel << true << false << false;
        // Adding a target and deleting it again returns to the stored state, so closing asks
        // nothing.
        QTest::newRow("added then deleted again") << "undone" << cancel << false << true << false;
        QTest::newRow("saved after the change") << "saved" << cancel << false << true << true;
        // The save is chosen but the file was made read-only after the change. The failure runner
        // gives up and the window stays open.
        QTest::newRow("save fails: stays open") << "target, unwritable" << save << true << false << false;
    }
    void close_changesSinceStored_asksAndFollowsTheAnswer() {
        QFETCH(QString, change);
        QFETCH(int, answer);
        QFETCH(bool, asked);
        QFETCH(bool, closed);
        QFETCH(bool, saved);
        QTemporaryDir dir;
        const auto file = FileIn(dir);
        { std::ofstream(file, std::ios::binary) << kOldFile; }
        auto window = StartWindow(file);
        window->show();
        // The window must be shown and exposed for the header click to reach it and for isVisible
        // to say anything after close.
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // The snapshot is taken after start, so only writes made by a later save count as "saved".
        const std::string before = ReadAll(file);
        QStringList log;
        window->SetCloseQuestionRunner([&](QWidget*) {
            log << QStringLiteral("asked");
            return CloseChoice(answer);
        });
        window->SetSaveFailureRunner([&](QWidget*, const QString&) {
            log << QStringLiteral("save failed");
            return false;
        });
        if (change == "pause") {
            window->Sampling().ToggleSampling();
            window->SetOuterRect(window->OuterRect().translated(10, 10));
        }
        if (change.startsWith("target") || change == "undone" || change == "saved") {
            window->AddTarget(QStringLiteral("added"), QStringLiteral("127.0.0.3"), 66);
        }
        // Column 2 is the target just added, because column 1 holds the restored "old".
        if (change == "undone") DeleteThroughHeader(*window, 2);
        if (change == "delete") DeleteThroughHeader(*window, 1);
        if (change == "option") window->Options().Run(DisplayOption::kLine);
        if (change == "colour") window->View()->SetBackgroundColour(0x00FF00);
        if (change == "font") {
            QFont font = window->View()->GridFont();
            font.setItalic(true);
            window->View()->SetGridFont(font);
        }
        if (change == "saved") QVERIFY(window->SaveSettingsCommand());
        // The mode changes after the window has started, so only the save made on close meets the
        // read-only file.
        if (change == "target, unwritable") std::filesystem::permissions(file, std::filesystem::perms(0444));

        // close() reports whether the window really closed; a cancel, or a save that fails and is
        // given up on, keeps it open.
        QCOMPARE(window->close(), closed);
        QCOMPARE(window->isVisible(), !closed);
        QStringList expected;
        if (asked) expected << QStringLiteral("asked");
        if (change == "target, unwritable") expected << QStringLiteral("save failed");
        // The question must come first and the failure message after it, each once, and neither
        // may appear when nothing is unsaved.
        QCOMPARE(log, expected);
        QCOMPARE(ReadAll(file) != before, saved);
    }

    void restart_savedPaused_titleSaysPausedUntilResumed() {
        QTemporaryDir dir;
        const auto file = FileIn(dir);
        { std::ofstream(file, std::ios::binary) << "[Internet_Check_Settings_And_URL]\r\nStart=0\r\n"; }
        auto window = StartWindow(file);
        QCOMPARE(window->Sampling().Period(), 0);
        // While paused, the title carries a suffix, and resuming drops it again.
        QCOMPARE(window->windowTitle(), QStringLiteral("Tarvelin - 已暂停"));
        window->Sampling().ToggleSampling();
        QCOMPARE(window->windowTitle(), QStringLiteral("Tarvelin"));
    }

    // A window saved on a larger screen, or at a smaller scale factor, came back larger than the screen it
    // lands on: no side may be longer than that screen's, and a side that fits keeps its place.
    void Restore_LargerThanItsScreen_CutToTheScreen_data() {
        QTest::addColumn<QRect>("stored");
        QTest::addColumn<bool>("wider");
        QTest::addColumn<bool>("taller");
        // The rows ask for 3120x1880 so that a side overflows a normal screen. The 300 and 200
        // sides fit.
        QTest::newRow("both sides") << QRect(20, 30, 3120, 1880) << true << true;
        QTest::newRow("width only") << QRect(20, 30, 3120, 300) << true << false;
        QTest::newRow("height only") << QRect(20, 30, 300, 1880) << false << true;
        QTest::newRow("fits") << QRect(20, 30, 300, 200) << false << false;
    }
    void Restore_LargerThanItsScreen_CutToTheScreen() {
        QFETCH(QRect, stored);
        QFETCH(bool, wider);
        QFETCH(bool, taller);
        QTemporaryDir dir;
        const auto file = FileIn(dir);
        {
            std::ofstream out(file, std::ios::binary);
            out << "[Internet_Check_Settings_And_URL]\nLeft=" << stored.left() << "\nTop=" << stored.top()
                << "\nWidth=" << stored.width() << "\nHeight=" << stored.height() << "\nState=0\n";
        }
        auto window = StartWindow(file);
        const QRect area = window->screen()->availableGeometry();
        // Checks that a row counted as fitting is really narrower than this screen's available
        // area, so the expectations below hold.
        QVERIFY(stored.width() <= area.width() || wider);
        const QRect outer = window->OuterRect();
        // An overlong side takes the area's full length and its edge moves to the area's edge,
        // e.g. a width of 3120 on a 1920-wide area gives width 1920 starting at area.left(). A
        // side that fits keeps both its length and its place.
        QCOMPARE(outer.width(), wider ? area.width() : stored.width());
        QCOMPARE(outer.height(), taller ? area.height() : stored.height());
        QCOMPARE(outer.left(), wider ? area.left() : stored.left());
        QCOMPARE(outer.top(), taller ? area.top() : stored.top());
    }

    void ExtremeGeometry_WindowOnScreen_AndASaveKeepsItThere_data() {
        QTest::addColumn<QByteArray>("keys");
        QTest::newRow("negative top and height") << QByteArray("Top=-2000\nHeight=-2000\n");
        QTest::newRow("lowest left") << QByteArray("Left=-2147483648\n");
        // 2147483647 - 2147483079 = 568, so any width above 568 makes left + width overflow an
        // int.
        QTest::newRow("right edge overflows") << QByteArray("Left=2147483079\n");
        QTest::newRow("highest left but one") << QByteArray("Left=2147483646\n");
        QTest::newRow("every key lowest")
            << QByteArray("Left=-2147483648\nTop=-2147483648\nWidth=-2147483648\nHeight=-2147483648\n");
        QTest::newRow("every key highest")
            << QByteArray("Left=2147483647\nTop=2147483647\nWidth=2147483647\nHeight=2147483647\n");
        QTest::newRow("enormous size at the origin") << QByteArray("Left=0\nTop=0\nWidth=2147483647\nHeight=99999\n");
    }
    void ExtremeGeometry_WindowOnScreen_AndASaveKeepsItThere() {
        QFETCH(QByteArray, keys);
        QTemporaryDir dir;
        const auto file = FileIn(dir);
        {
            std::ofstream out(file, std::ios::binary);
            out << "[Internet_Check_Settings_And_URL]\n" << keys.toStdString();
        }
        auto window = StartWindow(file);
        const QRect area = window->screen()->geometry();
        // The title bar, at the top of the outer rectangle, is where the user grabs the window.
        auto reachable = [&area](const QRect& outer) {
            return area.intersects(outer) && outer.top() >= area.top() && outer.top() < area.bottom() &&
                   outer.width() > 0 && outer.height() > 0;
        };
        QVERIFY2(reachable(window->OuterRect()), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                                .arg(window->OuterRect().left())
                                                                .arg(window->OuterRect().top())
                                                                .arg(window->OuterRect().width())
                                                                .arg(window->OuterRect().height())));
        // After saving, the stored rect is read back. A missing key reads as "x", and toInt turns
        // that into 0, so it cannot match by accident.
        window->SaveSettingsCommand();
        auto stored = [&file](std::string_view key) {
            return QString::fromStdString(
                       tarvelin::ReadProfileString(file, "Internet_Check_Settings_And_URL", key, "x"))
                .toInt();
        };
        const QRect saved(stored("Left"), stored("Top"), stored("Width"), stored("Height"));
        // The saved values must be the ones the window ended up with, not the extreme ones first
        // read, so a restart lands on screen as well.
        QCOMPARE(saved, window->OuterRect());
        QVERIFY(reachable(saved));
    }
};

QTEST_MAIN(WindowSettingsTest)
#include "window_settings_test.moc"
