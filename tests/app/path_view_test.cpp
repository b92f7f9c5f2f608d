// The path view's model on made-up rows: newest on top, a column per hop as the path grows, each hop's
// header with its address, name, loss and state, the cells of a silent or rate-limited hop shown as that
// rather than as a fault, the heat colours, and the row where the route changed; the menu item that opens
// it has a mnemonic in both languages, and the statistics table's row menu asks for its target's path.
// QAbstractItemModelTester checks the model throughout.
#include "app/path_view.h"

#include <QAbstractItemModelTester>
#include <QBrush>
#include <QKeySequence>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTranslator>

#include "app/stats_view.h"
#include "app/translations.h"
#include "app_test_support.h"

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
