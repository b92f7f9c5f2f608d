// The path view's model on made-up rows: newest on top, a column per hop as the path grows, each hop's
// header with its address, name, loss and state, the cells of a silent or rate-limited hop shown as that
// rather than as a fault, the heat colours, and the row where the route changed; the menu item that opens
// it has a mnemonic in both languages, and the statistics table's row menu asks for its target's path.
// The earlier rows: a real history file in a temporary folder, written by the history's own writer, read
// by the real view as it opens and followed by the live rows of the real prober on loopback, with the route
// change between them marked; a history that is missing or cannot be read, said so while the view goes on.
// QAbstractItemModelTester checks the model throughout.
#include "app/path_view.h"

#include <QAbstractItemModelTester>
#include <QBrush>
#include <QDateTime>
#include <QKeySequence>
#include <QLabel>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>
#include <filesystem>
#include <memory>

#include "app/stats_view.h"
#include "app/translations.h"
#include "app_test_support.h"
#include "history/history.h"

using tarvelin::HopResult;
using tarvelin::PathModel;
using tarvelin::PathRow;
using tarvelin::ProbeOutcome;
using tarvelin::ProbeStatus;

namespace {

// A row from a pattern per hop: 'a' answered from 10.0.0.HOP (or THIRD for hop 3), '-' lost, 'T' the target.
PathRow Row(std::int64_t timeMs, const std::string& pattern, const char* third = "10.0.0.3") {
    PathRow row;
    row.timeMs = timeMs;
    row.target = *tarvelin::LiteralAddress("10.0.0.99");
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const int hop = static_cast<int>(i + 1);
        if (pattern[i] == '-') {
            row.hops.push_back({hop, ProbeOutcome::Failed(ProbeStatus::Timeout), {}});
            continue;
        }
        const std::string from = pattern[i] == 'T' ? "10.0.0.99" : hop == 3 ? third : "10.0.0." + std::to_string(hop);
        row.hops.push_back({hop, ProbeOutcome::RoundTripOf(hop == 1 ? 300 : 200'000), *tarvelin::LiteralAddress(from)});
        row.reached = pattern[i] == 'T';
    }
    return row;
}

constexpr std::int64_t kHourMs = 3'600'000;

// What the view's notes say, all of them.
QString Notes(const QWidget& view) {
    QString text;
    for (const QLabel* label : view.findChildren<QLabel*>()) text += label->text() + QLatin1Char('\n');
    return text;
}

// The rows of the model from the top that are the prober's (from openedMs on), and those below them.
int LiveRows(const PathModel& model, std::int64_t openedMs) {
    int live = 0;
    while (live < model.rowCount() && model.RowAt(live).timeMs >= openedMs) ++live;
    return live;
}

}  // namespace

class PathViewTest : public QObject {
    Q_OBJECT

  private slots:
    void addRows_silentLimitedAndChangedPath_shownAsSuch() {
        PathModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        tarvelin::PathJudge judge;
        std::int64_t time = 1'767'225'600'000;
        const auto add = [&](PathRow row) {
            judge.Judge(row);
            model.AddRow(std::move(row));
            time += 1000;
        };
        add(Row(time, "a--"));  // the first tick, before the target's hop is known
        QCOMPARE(model.columnCount(), 4);
        add(Row(time, "aaaT"));
        QCOMPARE(model.columnCount(), 5);
        for (int i = 0; i < 4; ++i) add(Row(time, "a-aT"));
        add(Row(time, "a--T"));
        QCOMPARE(model.rowCount(), 7);

        // Hop 2 answered once in seven: beyond it hop 4 lost nothing, so it limits its answers.
        const QString second = model.headerData(2, Qt::Horizontal, Qt::DisplayRole).toString();
        QVERIFY2(second.contains(QStringLiteral("10.0.0.2")) && second.contains(QStringLiteral("限速")),
                 qPrintable(second));
        QCOMPARE(model.index(1, 2).data().toString(), QStringLiteral("限速"));
        // A lost answer of hop 3, which lost less than hop 2 but more than the target, is rate-limited too.
        QCOMPARE(model.index(0, 3).data().toString(), QStringLiteral("限速"));

        add(Row(time, "a-aT", "10.0.0.33"));  // hop 3 answers from elsewhere now
        QCOMPARE(model.rowCount(), 8);

        // Newest on top, the route change marked in its time cell and its hop.
        QCOMPARE(model.RowAt(0).changedHop, 3);
        QVERIFY2(model.index(0, 0).data().toString().contains(QStringLiteral("路由改变（第 3 跳）")),
                 qPrintable(model.index(0, 0).data().toString()));
        QVERIFY(model.index(0, 0).data(Qt::BackgroundRole).isValid());
        QVERIFY(!model.index(1, 0).data(Qt::BackgroundRole).isValid());
        QVERIFY(model.index(0, 3).data(Qt::FontRole).value<QFont>().bold());

        // The judgement starts again at the change: hop 3 is the new router's, with no loss.
        const QString third = model.headerData(3, Qt::Horizontal, Qt::DisplayRole).toString();
        QVERIFY2(third.contains(QStringLiteral("10.0.0.33")) && third.contains(QStringLiteral("丢包 0%")),
                 qPrintable(third));
        // Answered cells in the heat colours: hop 1 fast (green), hop 3 slow (orange), different.
        QCOMPARE(model.index(0, 1).data().toString(), QStringLiteral("0.30ms"));
        QVERIFY(model.index(0, 1).data(Qt::BackgroundRole).value<QBrush>().color() !=
                model.index(0, 3).data(Qt::BackgroundRole).value<QBrush>().color());
        // The target's hop, no loss.
        const QString fourth = model.headerData(4, Qt::Horizontal, Qt::DisplayRole).toString();
        QVERIFY2(fourth.contains(QStringLiteral("10.0.0.99")) && fourth.contains(QStringLiteral("丢包 0%")),
                 qPrintable(fourth));

        // The name, once it comes, joins the header.
        model.SetName(*tarvelin::LiteralAddress("10.0.0.99"), QStringLiteral("target.example"));
        QVERIFY(model.headerData(4, Qt::Horizontal, Qt::DisplayRole).toString().contains("target.example"));
    }

    void neverAnsweringHop_silentNotAFault() {
        PathModel model;
        for (int i = 0; i < 5; ++i) model.AddRow(Row(i * 1000, "a-aT"));
        QVERIFY(model.headerData(2, Qt::Horizontal, Qt::DisplayRole).toString().contains(QStringLiteral("静默")));
        QCOMPARE(model.index(0, 2).data().toString(), QStringLiteral("静默"));
        // Loss that goes on to the end is a fault: red, and a star.
        PathModel lossy;
        for (int i = 0; i < 5; ++i) lossy.AddRow(Row(i * 1000, i % 2 ? "aaaT" : "a---"));
        QCOMPARE(lossy.index(0, 4).data().toString(), QStringLiteral("*"));
        QCOMPARE(lossy.Hops()[3].state, tarvelin::HopState::Lossy);
    }

    // The earlier rows may come before the first live row or after some: either way they go below, and the
    // judgement runs on from them into the live rows. Hop 3 moved to 10.0.0.33 in the last earlier row; live,
    // it first loses its answer, then answers from 10.0.0.3 again: a change only the earlier rows reveal.
    void addEarlier_beforeOrAfterLiveRows_belowThemAndChangesJudgedAcross_data() {
        QTest::addColumn<bool>("earlierFirst");
        QTest::newRow("earlier first") << true;
        QTest::newRow("live first") << false;
    }
    void addEarlier_beforeOrAfterLiveRows_belowThemAndChangesJudgedAcross() {
        QFETCH(bool, earlierFirst);
        PathModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        const std::vector<PathRow> earlier = {Row(1000, "aaaT"), Row(2000, "aaaaT"), Row(3000, "aaaT", "10.0.0.33")};
        const auto addLive = [&] {
            model.AddRow(Row(10'000, "aa-T"));
            model.AddRow(Row(11'000, "aaaT"));
        };
        if (!earlierFirst) addLive();
        QCOMPARE(model.AddEarlier(earlier), std::size_t{3});
        if (earlierFirst) addLive();
        QCOMPARE(model.rowCount(), 5);
        QCOMPARE(model.columnCount(), 6);  // the earlier row of five hops widens the table
        const std::int64_t times[] = {11'000, 10'000, 3000, 2000, 1000};
        const int changed[] = {3, 0, 3, 4, 0};  // 2000: the target's hop 4 answered from a router
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(model.RowAt(i).timeMs, times[i]);
            QCOMPARE(model.RowAt(i).changedHop, changed[i]);
        }
        // The hops are judged from the latest change on: the newest row alone.
        QVERIFY(model.headerData(3, Qt::Horizontal, Qt::DisplayRole).toString().contains(QStringLiteral("丢包 0%")));
        // Rows from the live rows' time on are this view's own, already shown: not placed twice.
        QCOMPARE(model.AddEarlier({Row(10'000, "aa-T")}), std::size_t{0});
        QCOMPARE(model.rowCount(), 5);
    }

    // Last night's path to a target that is on loopback now: two hops through 198.19.1.1, then, for the
    // last of those rows, through 198.19.9.1. Live, the prober finds the target at hop 1: a change of hop 1
    // at the first live row, which only a judgement that goes on from the earlier rows can see.
    void openedView_earlierRowsInHistory_shownBelowTheLiveOnesWithTheRouteChange() {
        tarvelin::PathProber* prober = tarvelin::SharedPathProber();
        if (prober == nullptr) QSKIP("no ICMP socket here: neither root nor net.ipv4.ping_group_range");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        tarvelin::HistoryOptions options;
        options.file = std::filesystem::path(dir.path().toStdString()) / tarvelin::kHistoryFileName;
        tarvelin::History history(options);
        const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
        const std::int64_t night = now - 10 * kHourMs;
        history.AddTarget(7, "loopback", "127.0.0.1", night - kHourMs);
        history.AddTarget(8, "other", "127.0.0.2", night - kHourMs);
        const auto earlier = [](std::int64_t timeMs, const char* first) {
            PathRow row;
            row.timeMs = timeMs;
            row.hops = {{1, ProbeOutcome::RoundTripOf(400), *tarvelin::LiteralAddress(first)},
                        {2, ProbeOutcome::RoundTripOf(900), *tarvelin::LiteralAddress("127.0.0.1")}};
            row.target = row.hops.back().address;
            row.reached = true;
            return row;
        };
        history.AddPath(7, earlier(now - 30 * kHourMs, "198.19.1.1"));  // more than a day ago: not read
        history.AddPath(7, earlier(night, "198.19.1.1"));
        history.AddPath(7, earlier(night + 1000, "198.19.1.1"));
        history.AddPath(7, earlier(night + 2000, "198.19.9.1"));
        history.AddPath(8, earlier(night + 3000, "198.19.1.1"));  // another target's
        history.Flush();

        const std::int64_t opened = QDateTime::currentMSecsSinceEpoch();
        tarvelin::PathView view(7, QStringLiteral("loopback"), "127.0.0.1", prober, &history);
        QAbstractItemModelTester tester(&view.Model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        PathModel& model = view.Model();
        // Two live rows, so that the second shows the mark is the boundary's alone.
        QTRY_VERIFY_WITH_TIMEOUT(model.rowCount() - LiveRows(model, opened) == 3 && LiveRows(model, opened) >= 2,
                                 30000);
        const int live = LiveRows(model, opened);
        // Below the live rows, the earlier ones newest first, with their hops.
        const std::int64_t times[] = {night + 2000, night + 1000, night};
        const char* firstHops[] = {"198.19.9.1", "198.19.1.1", "198.19.1.1"};
        for (int i = 0; i < 3; ++i) {
            const PathRow& row = model.RowAt(live + i);
            QCOMPARE(row.timeMs, times[i]);
            QCOMPARE(row.hops.size(), std::size_t{2});
            QCOMPARE(tarvelin::AddressText(row.hops[0].address), std::string(firstHops[i]));
            QCOMPARE(row.hops[1].outcome.roundTripUs, std::int64_t{900});
        }
        QVERIFY2(model.index(live, 1).data().toString().startsWith(QStringLiteral("0.40")),
                 qPrintable(model.index(live, 1).data().toString()));
        // The change among the earlier rows, and the one between them and the first live row.
        QCOMPARE(model.RowAt(live).changedHop, 1);
        QCOMPARE(model.RowAt(live + 1).changedHop, 0);
        QCOMPARE(model.RowAt(live - 1).changedHop, 1);
        QVERIFY2(model.index(live - 1, 0).data().toString().contains(QStringLiteral("路由改变（第 1 跳）")),
                 qPrintable(model.index(live - 1, 0).data().toString()));
        QCOMPARE(model.RowAt(live - 2).changedHop, 0);
        QCOMPARE(tarvelin::AddressText(model.RowAt(0).hops[0].address), std::string("127.0.0.1"));
        QVERIFY2(Notes(view).contains(QStringLiteral("此前的 3 行路径")), qPrintable(Notes(view)));
    }

    // The history the view is given: none, a file not yet there, or one that cannot be read (a folder).
    void openedView_historyMissingOrUnreadable_saysSoAndGoesOnLive_data() {
        QTest::addColumn<QString>("history");
        QTest::addColumn<bool>("english");
        QTest::addColumn<QString>("said");
        QTest::newRow("no history") << QString() << false << QStringLiteral("没有可读取的历史记录");
        QTest::newRow("no file yet") << QStringLiteral("missing/history.sqlite3") << false
                                     << QStringLiteral("还不存在");
        QTest::newRow("unreadable") << QStringLiteral("folder") << false << QStringLiteral("无法读取历史记录文件");
        QTest::newRow("unreadable, in English")
            << QStringLiteral("folder") << true << QStringLiteral("cannot be read (");
    }
    void openedView_historyMissingOrUnreadable_saysSoAndGoesOnLive() {
        QFETCH(QString, history);
        QFETCH(bool, english);
        QFETCH(QString, said);
        QTranslator translator;
        if (english) {
            QVERIFY(translator.load(QStringLiteral(":/i18n/tarvelin_en.qm")));
            QCoreApplication::installTranslator(&translator);
        }
        const auto uninstall = qScopeGuard([&] { QCoreApplication::removeTranslator(&translator); });
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        std::unique_ptr<tarvelin::History> store;
        if (!history.isEmpty()) {
            tarvelin::HistoryOptions options;
            options.file = std::filesystem::path(dir.filePath(history).toStdString());
            if (history == QStringLiteral("folder")) std::filesystem::create_directory(options.file);
            store = std::make_unique<tarvelin::History>(options);
            store->AddTarget(7, "loopback", "127.0.0.1", QDateTime::currentMSecsSinceEpoch());
            store->Flush();
        }
        tarvelin::PathProber* prober = tarvelin::SharedPathProber();
        tarvelin::PathView view(7, QStringLiteral("loopback"), "127.0.0.1", prober, store.get());
        QTRY_VERIFY2_WITH_TIMEOUT(Notes(view).contains(said), qPrintable(Notes(view)), 30000);
        if (prober != nullptr) QTRY_VERIFY_WITH_TIMEOUT(view.Model().rowCount() >= 1, 30000);
    }

    // Esc closes the view, which lets go of it (and of its path) as its close button does.
    void escape_closesAndLetsGo() {
        const QPointer<tarvelin::PathView> view =
            new tarvelin::PathView(7, QStringLiteral("loopback"), "127.0.0.1", nullptr, nullptr);
        view->show();
        QVERIFY(QTest::qWaitForWindowActive(view));
        QTest::keyClick(view, Qt::Key_Escape);
        QTRY_VERIFY(view.isNull());
    }

    void statsRowMenu_pathItem_asksForThatTargetsPath() {
        tarvelin::StatsModel model;
        model.SetTargets({{11, QStringLiteral("first")}, {22, QStringLiteral("second")}});
        tarvelin::StatsView view(model);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QSignalSpy asked(&view, &tarvelin::StatsView::PathRequested);
        QString items;
        tarvelin::testing::WhenOpened(
            [&](QWidget* popup) {
                QVERIFY(popup != nullptr);
                for (QAction* item : popup->actions()) items += item->text();
                QTest::keyClick(popup, Qt::Key_P);  // the item's mnemonic
            },
            true);
        QTableView* table = view.Table();
        const QRect second = table->visualRect(table->model()->index(1, 0));
        emit table->customContextMenuRequested(second.center());
        QTRY_COMPARE_WITH_TIMEOUT(asked.size(), 1, 20000);
        QCOMPARE(items, tarvelin::UiText(tarvelin::kPathViewCaption));
        QCOMPARE(asked.first().first().value<quint64>(), quint64{22});
    }

    void menuItem_bothLanguages_hasAMnemonic() {
        QVERIFY(!QKeySequence::mnemonic(tarvelin::UiText(tarvelin::kPathViewCaption)).isEmpty());
        QTranslator english;
        QVERIFY(english.load(QStringLiteral(":/i18n/tarvelin_en.qm")));
        QCoreApplication::installTranslator(&english);
        const QString translated = tarvelin::UiText(tarvelin::kPathViewCaption);
        QCoreApplication::removeTranslator(&english);
        QCOMPARE(translated, QStringLiteral("&Path view"));
        QVERIFY(!QKeySequence::mnemonic(translated).isEmpty());
    }
};

QTEST_MAIN(PathViewTest)

#include "path_view_test.moc"
