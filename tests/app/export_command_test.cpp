// The export command in the real window, offscreen: the whole log and the selected range to CSV and JSON
// Lines (read back and checked row by row), a place that cannot be written told in a message that leaves
// nothing behind, and a cancel from the progress dialog.

#include "app/export_command.h"

#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QProgressDialog>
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
using tarvelin::testing::WhenOpened;

namespace {

QStringList LinesOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QString text = QString::fromUtf8(file.readAll());
    if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
    return text.split(QLatin1Char('\n'));
}

}  // namespace

class ExportCommandTest : public QObject {
    Q_OBJECT

  private slots:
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
            "2024-05-01 12:00:00,1.000,timeout\r",
            "2024-05-01 12:00:01,2.000,timeout\r",
            "2024-05-01 12:00:02,3.000,timeout\r",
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
        QVERIFY2(lines[0].startsWith(QStringLiteral("{\"time\":\"2024-05-01 12:00:01\"")), qPrintable(lines[0]));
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

  private:
    ViewMenu& ViewMenuOf() { return *m_window->findChild<ViewMenu*>(); }

    std::unique_ptr<MainWindow> m_window;
    QTemporaryDir m_dir;
};

QTEST_MAIN(ExportCommandTest)
#include "export_command_test.moc"
