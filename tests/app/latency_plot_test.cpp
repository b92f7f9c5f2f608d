// The latency plot offscreen: lines and failure marks where the samples are, the hover text, zoom and pan by
// wheel, drag and keys, the range picker, choosing targets in the list and the span of the whole run.

#include "app/latency_plot.h"

#include <QComboBox>
#include <QImage>
#include <QListWidget>
#include <QPainter>
#include <QTest>
#include <QWheelEvent>
#include <unordered_map>

using tarvelin::LatencyPlot;
using tarvelin::LatencyPlotWindow;
using tarvelin::ProbeOutcome;
using tarvelin::ProbeStatus;

namespace {

constexpr std::int64_t kStart = 1'700'000'000;  // a wall second; the plot only needs a common scale

// Columns of image (inside rows [top, bottom]) holding a pixel of colour.
QList<int> ColumnsWith(const QImage& image, const QColor& colour, int top, int bottom) {
    // Each column x is added at most once, in ascending order: the row scan stops at the first
    // matching pixel, so the list's front and back are the leftmost and rightmost columns touched
    // by the colour.
    QList<int> columns;
    for (int x = 0; x < image.width(); ++x) {
        // The rows are clamped to the image, so callers may pass bounds past its edges, as the
        // full-height scan in the unchecked-target test does.
        for (int y = std::max(top, 0); y <= std::min(bottom, image.height() - 1); ++y) {
            if (image.pixelColor(x, y) == colour) {
                columns << x;
                break;
            }
        }
    }
    return columns;
}

}  // namespace

class LatencyPlotTest : public QObject {
    Q_OBJECT

  private slots:
    // QtTest runs init before every test function, so each test gets a fresh window with targets a
    // and b and the same minute of samples.
    void init() {
        m_window = std::make_unique<LatencyPlotWindow>();
        m_window->SetTargets({{1, QStringLiteral("a")}, {2, QStringLiteral("b")}});
        // a: 10 ms every second of a minute; b: answers at 40 ms, but fails from second 30 to 39.
        for (std::int64_t s = 0; s < 60; ++s) {
            m_window->Plot()->Record(1, kStart + s, ProbeOutcome::RoundTripOf(10'000));
            m_window->Plot()->Record(
                2, kStart + s,
                s >= 30 && s < 40 ? ProbeOutcome::Failed(ProbeStatus::Timeout) : ProbeOutcome::RoundTripOf(40'000));
        }
        // The pixel arithmetic in the render and hover tests depends on this 660 px width.
        m_window->Plot()->resize(660, 300);
        // Fixes the view to exactly the sixty sampled seconds, so one second of data maps to a
        // known horizontal stretch.
        m_window->Plot()->ShowSpan(kStart, kStart + 60);
    }
    void cleanup() { m_window.reset(); }

    void render_minute_linesAndFailureMarksWhereSamplesAre() {
        LatencyPlot& plot = *m_window->Plot();
        // The plot is rendered into an image so its pixels can be checked without showing a
        // window.
        QImage image(plot.size(), QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        plot.Render(painter, image.rect());
        painter.end();
        // Plot area starts 56 px from the left and is 596 px wide: ~9.9 px a second.
        const QList<int> aColumns = ColumnsWith(image, plot.ColourOf(1), 20, 270);
        QVERIFY(!aColumns.isEmpty());
        // The line must reach both ends of the area: it starts at or before 60 px (area left 56)
        // and reaches at least 640 px (area right 56 + 596 = 652).
        QVERIFY(aColumns.front() <= 60 && aColumns.back() >= 640);
        // b's failure lane is the second one along the top (5 px each, from 6 px down).
        const QList<int> marks = ColumnsWith(image, plot.ColourOf(2), 11, 14);
        QVERIFY(!marks.isEmpty());
        const int areaLeft = 56;
        // (660 − 56 − 8) / 60 = 596 / 60 ≈ 9.93 px per second.
        const double perSecond = (660 - 56 - 8) / 60.0;
        // With 9.93 px a second, failures in seconds 30 to 39 must fall between about 354 and 453
        // px and cover at least 9 × 9.93 ≈ 89 columns; the ±1 allows for rounding at the edges.
        QVERIFY2(marks.front() >= areaLeft + 30 * perSecond - 1 && marks.back() <= areaLeft + 40 * perSecond + 1 &&
                     marks.size() >= 9 * perSecond,
                 qPrintable(QStringLiteral("%1..%2").arg(marks.front()).arg(marks.back())));
    }

    void hover_overLine_namesTimeTargetValue() {
        LatencyPlot& plot = *m_window->Plot();
        QImage image(plot.size(), QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        plot.Render(painter, image.rect());
        painter.end();
        // 100 px into the plot area is about second 10 of the minute.
        const int x = 56 + 100;
        int y = -1;
        // Scans down column x for a's colour, to get a point that lies on a's line.
        for (int row = 0; row < image.height() && y < 0; ++row) {
            if (image.pixelColor(x, row) == plot.ColourOf(1)) y = row;
        }
        QVERIFY(y >= 0);
        const QString text = plot.HoverText(QPoint(x, y));
        const qsizetype at = text.indexOf(QStringLiteral("a: "));
        QVERIFY2(at > 0, qPrintable(QStringLiteral("[%1] at %2,%3").arg(text).arg(x).arg(y) +
                                    QStringLiteral(" size %1x%2").arg(plot.width()).arg(plot.height())));
        // Takes the text after "a: " up to the next space and reads it as the value in
        // milliseconds.
        const double ms = text.mid(at + 3).section(QLatin1Char(' '), 0, 0).toDouble();
        QVERIFY2(std::abs(ms - 10.0) <= 0.1, qPrintable(text));  // the plot keeps values within 1 %
        QVERIFY2(text.contains(QLatin1Char(':')), qPrintable(text));
        // The top-left corner lies outside the plot area, where no hover text is given.
        QVERIFY(plot.HoverText(QPoint(2, 2)).isEmpty());
    }

    void zoomAndPan_wheelDragKeys_moveTheSpan() {
        LatencyPlot& plot = *m_window->Plot();
        m_window->show();
        const double span = plot.To() - plot.From();
        // The wheel is placed at 354 px, the middle of the area (56 + 298); an angle delta of 120
        // is one notch forward.
        QWheelEvent wheel(QPointF(56 + 298, 150), plot.mapToGlobal(QPointF(354, 150)), QPoint(), QPoint(0, 120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&plot, &wheel);
        QVERIFY(plot.To() - plot.From() < span);
        QVERIFY(!plot.Following());
        const double from = plot.From();
        // Drags 100 px to the right.
        QTest::mousePress(&plot, Qt::LeftButton, {}, QPoint(300, 150));
        QTest::mouseMove(&plot, QPoint(400, 150));
        QTest::mouseRelease(&plot, Qt::LeftButton, {}, QPoint(400, 150));
        QVERIFY2(plot.From() < from, "dragging right shows earlier seconds");
        const double zoomed = plot.To() - plot.From();
        QTest::keyClick(&plot, Qt::Key_Minus);
        // Each Minus press doubles the shown span.
        QCOMPARE(plot.To() - plot.From(), zoomed * 2);
        // Home goes back to the whole run and following the newest sample.
        QTest::keyClick(&plot, Qt::Key_Home);
        QVERIFY(plot.Following());
        QCOMPARE(m_window->RangePicker()->currentData().value<qint64>(), 0);  // the picker says "全部"
        QCOMPARE(plot.From(), static_cast<double>(kStart));
    }

    void rangePicker_lastMinute_followsNewest() {
        QComboBox* picker = m_window->RangePicker();
        // The picker's data is the span in seconds, so 60 selects the last minute.
        const int minute = picker->findData(QVariant::fromValue<qint64>(60));
        picker->setCurrentIndex(minute);
        emit picker->activated(minute);
        LatencyPlot& plot = *m_window->Plot();
        QCOMPARE(plot.To(), static_cast<double>(kStart + 60));
        // With a one-minute span that follows the newest sample, a sample one second later moves
        // both ends forward by one second.
        plot.Record(1, kStart + 60, ProbeOutcome::RoundTripOf(1000));
        QCOMPARE(plot.To(), static_cast<double>(kStart + 61));
        QCOMPARE(plot.To() - plot.From(), 60.0);
    }

    void list_uncheckTarget_itsLineGoes() {
        QListWidget* list = m_window->TargetList();
        QCOMPARE(list->count(), 2);
        QCOMPARE(list->item(0)->checkState(), Qt::Checked);
        list->item(0)->setCheckState(Qt::Unchecked);
        LatencyPlot& plot = *m_window->Plot();
        QVERIFY(!plot.IsChosen(1));
        QImage image(plot.size(), QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        plot.Render(painter, image.rect());
        painter.end();
        // Scans the whole image height so that no trace of a's colour, including failure marks,
        // remains.
        QVERIFY(ColumnsWith(image, plot.ColourOf(1), 0, image.height() - 1).isEmpty());
    }

    // The whole run's view spans what the tracks hold, kept as samples come; it must also follow the changes
    // that are not a sample: a target removed, the history read again, a sample its track cannot keep.
    void wholeRun_spanFollowsTheTracks_data() {
        // "change" selects a case in the switch below; "from" and "to" are the span in wall
        // seconds that the whole-run view is expected to show afterwards.
        QTest::addColumn<int>("change");
        QTest::addColumn<qint64>("from");
        QTest::addColumn<qint64>("to");
        QTest::newRow("removed target's samples leave") << 0 << qint64{kStart} << qint64{kStart + 60};
        QTest::newRow("history reaches back") << 1 << qint64{kStart - 500} << qint64{kStart + 60};
        QTest::newRow("shorter history read") << 2 << qint64{kStart - 200} << qint64{kStart + 60};
        QTest::newRow("sample before what a track keeps") << 3 << qint64{kStart} << qint64{kStart + 60};
    }
    void wholeRun_spanFollowsTheTracks() {
        QFETCH(int, change);
        QFETCH(qint64, from);
        QFETCH(qint64, to);
        LatencyPlot& plot = *m_window->Plot();
        // Builds a history holding a single track, for target 1, with one sample at the given
        // second.
        const auto historyFrom = [](std::int64_t second) {
            std::unordered_map<tarvelin::TargetId, tarvelin::LatencyTrack> tracks;
            tracks[1].Add(second, ProbeOutcome::RoundTripOf(5000));
            return tracks;
        };
        switch (change) {
            // Target 3's samples reach 100 s either side of the minute; once 3 is removed, the
            // span must shrink back to a and b's minute.
            case 0:
                plot.SetTargets({{1, QStringLiteral("a")}, {2, QStringLiteral("b")}, {3, QStringLiteral("c")}});
                plot.Record(3, kStart - 100, ProbeOutcome::RoundTripOf(1000));
                plot.Record(3, kStart + 100, ProbeOutcome::RoundTripOf(1000));
                plot.SetTargets({{1, QStringLiteral("a")}, {2, QStringLiteral("b")}});
                break;
            case 1:
                plot.SetHistory(historyFrom(kStart - 500), QString());
                break;
            case 2:
                // The second read replaces the first, so the span starts at kStart − 200 rather
                // than kStart − 500.
                plot.SetHistory(historyFrom(kStart - 500), QString());
                plot.SetHistory(historyFrom(kStart - 200), QString());
                break;
            case 3:
                // A sample three hours before the others is expected to leave the span at [kStart,
                // kStart + 60].
                plot.Record(1, kStart - 3 * 3600, ProbeOutcome::RoundTripOf(1000));
                break;
        }
        // A span of 0 selects the whole-run view, matching the picker's 0 entry.
        plot.ShowLast(0);
        QCOMPARE(plot.From(), static_cast<double>(from));
        QCOMPARE(plot.To(), static_cast<double>(to));
    }

  private:
    // Owned by the fixture and replaced in every init, so no state carries over between tests.
    std::unique_ptr<LatencyPlotWindow> m_window;
};

QTEST_MAIN(LatencyPlotTest)
#include "latency_plot_test.moc"
