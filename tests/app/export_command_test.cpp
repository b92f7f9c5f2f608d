// The export command in the real window, offscreen: the whole log and the selected range to CSV and JSON
// Lines (read back and checked row by row), a place that cannot be written told in a message that leaves
// nothing behind, and a cancel from the progress dialog; through the real dialogs, the name typed deciding
// the format, the folder remembered, and a range of a history file across two runs. In Europe/Berlin.

#include "app/export_command.h"

#include <QDateTimeEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "app/main_window.h"
#include "app/results_model.h"
#include "app/results_view.h"
#include "app/view_menu.h"
#include "app_test_support.h"

using tarvelin::ExportCommand;
using tarvelin::ExportFormat;
using tarvelin::MainWindow;
using tarvelin::ViewMenu;
using tarvelin::testing::ScopedTimeZone;
using tarvelin::testing::WhenOpened;

namespace {

QStringList LinesOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QString text = QString::fromUtf8(file.readAll());
    if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
    return text.split(QLatin1Char('\n'));
}

// Puts path in the file dialog's name field, as the user typing it would. QFileDialog::selectFile leaves
// that field alone while it has the focus (not to overwrite what the user is typing), and whether the
// dialog has been made active, its field focused, by the time it is found depends on timing: the export
// then went to the name first offered, in path's folder, and the test found no file at path.
void ChooseFile(QFileDialog* dialog, const QString& path) {
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QVERIFY(name != nullptr);
    name->setText(path);
}

}  // namespace

class ExportCommandTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        // The user's documents folder is where the file dialog first opens: one of the test's own.
        QVERIFY(m_home.isValid());
        qputenv("HOME", m_home.path().toUtf8());
        qunsetenv("XDG_CONFIG_HOME");
        QVERIFY(QDir(m_home.path()).mkpath(QStringLiteral("Documents")));
    }

    void init() {
        m_window = std::make_unique<MainWindow>();
        m_window->AddTarget(QStringLiteral("a"), QStringLiteral("a.example"), 66);
        m_window->AddTarget(QStringLiteral("b,\"q\""), QStringLiteral("b.example"), 66);
        tarvelin::ResultsModel& model = *m_window->Model();
        const tarvelin::DateTime base = *tarvelin::DateTime::FromFields(2024, 5, 1, 12, 0, 0);
        // Three rows, oldest 12:00:00: a answers 1, 2, 3 ms; b never.
        for (int i = 0; i < 3; ++i) {
            const tarvelin::RowSerial row =
                model.InsertTopRow(tarvelin::DateTime::FromWallSeconds(base.WallSeconds() + i));
            model.SetResult(row, model.ColumnTarget(1), i + 1);
            model.SetResult(row, model.ColumnTarget(2), -1);
        }
        m_window->show();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    }
    void cleanup() { m_window.reset(); }

    void wholeLog_csv_headerAndRowsOldestFirst() {
        const QString path = m_dir.filePath(QStringLiteral("all.csv"));
        ExportCommand& command = ViewMenuOf().Export();
        command.SetChooser([&](QWidget*, bool, bool& selectionOnly) {
            selectionOnly = false;
            return std::optional<ExportCommand::Choice>({path, ExportFormat::Csv});
        });
        command.Run();
        QCOMPARE(command.LastMessage(), QString());
        const QStringList lines = LinesOf(path);
        const QStringList expected = {
            "time,a,\"b,\"\"q\"\"\"\r",
            "2024-05-01T12:00:00+02:00,1.000,timeout\r",
            "2024-05-01T12:00:01+02:00,2.000,timeout\r",
            "2024-05-01T12:00:02+02:00,3.000,timeout\r",
        };
        QCOMPARE(lines, expected);
    }

    void selectedRange_jsonLines_onlyThoseRows() {
        const QString path = m_dir.filePath(QStringLiteral("some.jsonl"));
        m_window->View()->selectRow(0);  // newest, 12:00:02
        m_window->View()->selectionModel()->select(m_window->Model()->index(1, 0),
                                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
        ExportCommand& command = ViewMenuOf().Export();
        bool offered = false;
        command.SetChooser([&](QWidget*, bool haveSelection, bool& selectionOnly) {
            offered = haveSelection;
            selectionOnly = true;
            return std::optional<ExportCommand::Choice>({path, ExportFormat::JsonLines});
        });
        command.Run();
        QVERIFY(offered);
        const QStringList lines = LinesOf(path);
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[0].startsWith(QStringLiteral("{\"time\":\"2024-05-01T12:00:01+02:00\"")), qPrintable(lines[0]));
        QVERIFY2(lines[0].contains(QStringLiteral("\"ms\":2.000")) || lines[0].contains(QStringLiteral("\"ms\":2")),
                 qPrintable(lines[0]));
        QVERIFY2(lines[1].contains(QStringLiteral("\"failure\":\"timeout\"")), qPrintable(lines[1]));
    }

    // A place that cannot be written: the user is told where and why, and nothing is left there.
    void unwritablePlace_messageNamesFileAndNothingWritten() {
        const QString path = m_dir.filePath(QStringLiteral("missing/dir/out.csv"));
        ExportCommand& command = ViewMenuOf().Export();
        command.SetChooser([&](QWidget*, bool, bool& selectionOnly) {
            selectionOnly = false;
            return std::optional<ExportCommand::Choice>({path, ExportFormat::Csv});
        });
        WhenOpened([](QWidget* box) {
            QVERIFY(qobject_cast<QMessageBox*>(box) != nullptr);
            box->close();
        });
        command.Run();
        QVERIFY2(command.LastMessage().contains(path), qPrintable(command.LastMessage()));
        QVERIFY(!QFile::exists(path));
    }

    // Catches a cancel that still leaves a file (or a temporary) behind.
    void cancelInProgress_noFileLeft() {
        tarvelin::ResultsModel& model = *m_window->Model();
        const tarvelin::DateTime base = *tarvelin::DateTime::FromFields(2024, 5, 2, 0, 0, 0);
        for (int i = 0; i < 20000; ++i) model.InsertTopRow(tarvelin::DateTime::FromWallSeconds(base.WallSeconds() + i));
        const QString path = m_dir.filePath(QStringLiteral("cancelled.csv"));
        ExportCommand& command = ViewMenuOf().Export();
        // Cancel as soon as the progress dialog exists; the next progress call sees it.
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] {
            if (auto* dialog = m_window->findChild<QProgressDialog*>()) dialog->cancel();
        });
        poll.start(0);
        const tarvelin::ExportStatus status = command.ExportRows({path, ExportFormat::Csv}, std::nullopt, std::nullopt);
        QVERIFY(status.cancelled);
        QVERIFY(!QFile::exists(path));
        const QStringList left = QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden);
        for (const QString& name : left) QVERIFY2(!name.contains(QStringLiteral("cancelled")), qPrintable(name));
    }

    void formatOfName_extensionDecides_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("filter");
        QTest::addColumn<QString>("written");
        QTest::addColumn<int>("format");
        const int csv = static_cast<int>(ExportFormat::Csv);
        const int json = static_cast<int>(ExportFormat::JsonLines);
        QTest::newRow("jsonl under csv") << "/d/x.jsonl" << csv << "/d/x.jsonl" << json;
        QTest::newRow("JSONL capitals") << "/d/x.JSONL" << csv << "/d/x.JSONL" << json;
        QTest::newRow("ndjson") << "/d/x.ndjson" << csv << "/d/x.ndjson" << json;
        QTest::newRow("csv under jsonl") << "/d/x.csv" << json << "/d/x.csv" << csv;
        QTest::newRow("no extension, csv") << "/d/x" << csv << "/d/x.csv" << csv;
        QTest::newRow("no extension, jsonl") << "/d/x" << json << "/d/x.jsonl" << json;
        QTest::newRow("other extension") << "/d/x.txt" << json << "/d/x.txt" << json;
        QTest::newRow("dotted folder") << "/d.jsonl/x" << csv << "/d.jsonl/x.csv" << csv;
    }
    void formatOfName_extensionDecides() {
        QFETCH(QString, typed);
        QFETCH(int, filter);
        QFETCH(QString, written);
        QFETCH(int, format);
        QString path = typed;
        QCOMPARE(static_cast<int>(tarvelin::ExportFormatOfName(path, static_cast<ExportFormat>(filter))), format);
        QCOMPARE(path, written);
    }

    // Through the real file dialog: x.jsonl typed while the CSV filter is selected writes JSON Lines; the
    // dialog opens in the documents folder, and the next time where the last export went.
    void fileDialog_typedNameDecidesAndFolderIsRemembered() {
        ExportCommand& command = ViewMenuOf().Export();
        const QString documents = QDir(m_home.path()).filePath(QStringLiteral("Documents"));
        const QString folder = m_dir.filePath(QStringLiteral("exports"));
        QVERIFY(QDir().mkpath(folder));
        const QString path = QDir(folder).filePath(QStringLiteral("typed.jsonl"));
        QString openedIn;
        WhenOpened([&](QWidget* window) {
            auto* dialog = qobject_cast<QFileDialog*>(window);
            QVERIFY(dialog != nullptr);
            openedIn = dialog->directory().absolutePath();
            dialog->selectNameFilter(dialog->nameFilters().at(0));  // CSV
            ChooseFile(dialog, path);
            static_cast<QDialog*>(dialog)->accept();
        });
        command.Run();
        QCOMPARE(openedIn, QDir(documents).absolutePath());
        QCOMPARE(command.LastMessage(), QString());
        const QStringList lines = LinesOf(path);
        QCOMPARE(lines.size(), 3);
        QVERIFY2(lines[0].startsWith(QStringLiteral("{\"time\":\"2024-05-01T12:00:00+02:00\"")), qPrintable(lines[0]));

        WhenOpened([&](QWidget* window) {
            auto* dialog = qobject_cast<QFileDialog*>(window);
            QVERIFY(dialog != nullptr);
            openedIn = dialog->directory().absolutePath();
            dialog->reject();
        });
        command.Run();
        QCOMPARE(openedIn, QDir(folder).absolutePath());
    }

    // Through the real dialogs: a range of a history file written by two runs an hour apart, one target
    // deleted and one renamed between them: the rows of both runs, none for the gap, each target under the
    // title it had.
    void historyRange_realDialogs_rowsOfBothRunsWithoutTheGap() {
        const QString history = m_dir.filePath(QStringLiteral("history.sqlite3"));
        QFile::remove(history);
        QVERIFY(QFile::copy(QStringLiteral(TARVELIN_SOURCE_DIR "/tests/history/data/history_v1.sqlite3"), history));
        QFile::setPermissions(history, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        ExportCommand& command = ViewMenuOf().Export();
        command.SetHistoryFile(history.toStdString());
        const QString path = m_dir.filePath(QStringLiteral("night.csv"));
        bool wholeOffered = false;
        WhenOpened([&](QWidget* window) {
            auto* dialog = qobject_cast<QDialog*>(window);
            QVERIFY(dialog != nullptr);
            wholeOffered = dialog->findChild<QRadioButton*>(QStringLiteral("wholeLog"))->isEnabled();
            dialog->findChild<QRadioButton*>(QStringLiteral("historyRange"))->setChecked(true);
            const QDate day(2026, 12, 11);
            dialog->findChild<QDateTimeEdit*>(QStringLiteral("historyFrom"))
                ->setDateTime(QDateTime(day, QTime(3, 0, 8)));
            dialog->findChild<QDateTimeEdit*>(QStringLiteral("historyTo"))->setDateTime(QDateTime(day, QTime(4, 0, 2)));
            WhenOpened([&](QWidget* next) {
                auto* files = qobject_cast<QFileDialog*>(next);
                QVERIFY(files != nullptr);
                ChooseFile(files, path);
                static_cast<QDialog*>(files)->accept();
            });
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
        command.Run();
        QVERIFY(wholeOffered);
        QCOMPARE(command.LastMessage(), QString());
        const QStringList expected = {
            "time,alpha,'=cmd|' /C calc'!A0,gamma,delta\r",     "2026-12-11T03:00:08+01:00,1230.000,timeout,9.000,\r",
            "2026-12-11T03:00:09+01:00,,unreachable,10.000,\r", "2026-12-11T04:00:00+01:00,2.000,,,timeout\r",
            "2026-12-11T04:00:01+01:00,4.000,,,0.500\r",
        };
        QCOMPARE(LinesOf(path), expected);
    }

    // A range the history holds nothing of is told, and no file is written.
    void historyRange_empty_toldAndNoFile() {
        const QString history = m_dir.filePath(QStringLiteral("history.sqlite3"));
        QFile::remove(history);
        QVERIFY(QFile::copy(QStringLiteral(TARVELIN_SOURCE_DIR "/tests/history/data/history_v1.sqlite3"), history));
        ExportCommand& command = ViewMenuOf().Export();
        command.SetHistoryFile(history.toStdString());
        const QString path = m_dir.filePath(QStringLiteral("empty.csv"));
        command.SetChooser([&](QWidget*, bool, bool& selectionOnly) {
            selectionOnly = false;
            const ExportCommand::HistoryRange range{0, 1'000'000};
            return std::optional<ExportCommand::Choice>({path, ExportFormat::Csv, range});
        });
        WhenOpened([](QWidget* box) { box->close(); });
        command.Run();
        QVERIFY2(command.LastMessage().contains(QStringLiteral("1970")), qPrintable(command.LastMessage()));
        QVERIFY(!QFile::exists(path));
    }

  private:
    ViewMenu& ViewMenuOf() { return *m_window->findChild<ViewMenu*>(); }

    ScopedTimeZone m_berlin{"Europe/Berlin"};
    std::unique_ptr<MainWindow> m_window;
    QTemporaryDir m_dir;
    QTemporaryDir m_home;
};

QTEST_MAIN(ExportCommandTest)
#include "export_command_test.moc"
