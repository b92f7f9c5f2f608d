// The grid view on its own over the real model: a log that grows at the top while the user reads it, the
// header that never selects a column, hot tracking, the hidden selection and the font's row height.

#include "app/results_view.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QPaintEvent>
#include <QProxyStyle>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include "app/colour_choice.h"
#include "app/results_model.h"
#include "app_test_support.h"

using tarvelin::DisplayOption;
using tarvelin::ResultsModel;
using tarvelin::ResultsView;
using tarvelin::testing::InsertRows;

class ResultsViewTest : public QObject {
    Q_OBJECT

  private slots:
    void init() {
        m_model = std::make_unique<ResultsModel>();
        m_model->AppendColumn(QStringLiteral("a"), 1);
        m_view = std::make_unique<ResultsView>();
        m_view->setModel(m_model.get());
        m_view->resize(400, 300);
        m_view->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    }
    void cleanup() {
        m_view.reset();
        m_model.reset();
    }

    void insertTopRows_atTopOrScrolledDown_keepsWhatTheUserReads_data() {
        QTest::addColumn<int>("scrollRows");  // how far down the user has scrolled, in rows
        QTest::newRow("at the top") << 0;
        QTest::newRow("scrolled down") << 50;
        QTest::newRow("scrolled to the bottom") << 1000;
    }
    void insertTopRows_atTopOrScrolledDown_keepsWhatTheUserReads() {
        QFETCH(int, scrollRows);
        InsertRows(*m_model, 200);
        m_view->selectRow(120);
        const QString selectedLabel = m_model->CellText(120, 0);
        QScrollBar* bar = m_view->verticalScrollBar();
        bar->setValue(scrollRows * m_view->rowHeight(0));
        const QString firstShown = m_model->CellText(m_view->rowAt(0), 0);

        InsertRows(*m_model, 3, 200);
        QApplication::processEvents();

        if (scrollRows == 0) {
            QCOMPARE(bar->value(), 0);
            QCOMPARE(m_view->rowAt(0), 0);  // the newest row is in view
        } else {
            QCOMPARE(m_model->CellText(m_view->rowAt(0), 0), firstShown);
        }
        const QModelIndexList selected = m_view->selectionModel()->selectedRows();
        QCOMPARE(selected.size(), 1);
        QCOMPARE(m_model->CellText(selected[0].row(), 0), selectedLabel);
    }

    // A row a second arrives at the top: the rows on screen only move down, and what is painted is the new
    // row's strip, not every row shown. What the screen holds must still be what a full paint draws, also
    // while the grid is scrolled down (the rows stay) or a cell is being edited (the editor moves with its
    // row, once), and while the rows do not yet fill the screen (they grow into the empty room below).
    void insertTopRow_eachSecond_paintsItsStripAndTheScreenMatchesAFullPaint_data() {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("scrollRows");
        QTest::addColumn<bool>("editing");
        QTest::addColumn<bool>("onlyStrip");
        QTest::newRow("at the top") << 40 << 0 << false << true;
        QTest::newRow("at the top, less than a screenful") << 3 << 0 << false << true;
        QTest::newRow("scrolled down") << 40 << 5 << false << false;
        QTest::newRow("editing a first cell") << 40 << 0 << true << false;
    }
    void insertTopRow_eachSecond_paintsItsStripAndTheScreenMatchesAFullPaint() {
        QFETCH(int, rows);
        QFETCH(int, scrollRows);
        QFETCH(bool, editing);
        QFETCH(bool, onlyStrip);
        InsertRows(*m_model, rows);
        for (int row = 0; row < rows; ++row) m_model->SetResult(m_model->SerialOf(row), 1, row);
        QApplication::processEvents();
        m_view->verticalScrollBar()->setValue(scrollRows * m_view->rowHeight(0));
        QCOMPARE(m_view->verticalScrollBar()->value(), scrollRows * m_view->rowHeight(0));
        m_view->SetAttribute(DisplayOption::kEditFirst, true);
        if (editing) QVERIFY(m_view->BeginRowEdit(2));
        QApplication::processEvents();
        PaintedRegion painted;
        m_view->viewport()->installEventFilter(&painted);
        for (int second = 0; second < 3; ++second) {
            // A late answer for the row on top, not yet painted when the next row arrives above it.
            m_model->SetResult(m_model->SerialOf(0), 1, 200 + second);
            InsertRows(*m_model, 1, rows + second);
            m_model->SetResult(m_model->SerialOf(0), 1, 100 + second);
            QTRY_VERIFY(!painted.region.isEmpty());
            if (onlyStrip) QCOMPARE_LE(painted.region.boundingRect().height(), 2 * m_view->rowHeight(0));
            painted.region = QRegion();
        }
        if (editing) {  // still beside the row it edits, now the fifth
            const auto* editor = m_view->viewport()->findChild<QLineEdit*>();
            QVERIFY(editor != nullptr);
            QCOMPARE(editor->geometry().center().y() / m_view->rowHeight(0),
                     m_view->visualRect(m_model->index(5, 0)).center().y() / m_view->rowHeight(0));
        }
        const QImage full = m_view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QTRY_COMPARE(OnScreen(*m_view->viewport()), full);
    }

    // A row's answers repaint that row's cells and nothing of the row below; with the columns moved by
    // drag they take the table's own way. Either way the screen is what a full paint draws.
    void resultsArrive_repaintOnlyTheirRow_data() {
        QTest::addColumn<bool>("columnsMoved");
        QTest::newRow("columns in order") << false;
        QTest::newRow("columns moved") << true;
    }
    void resultsArrive_repaintOnlyTheirRow() {
        QFETCH(bool, columnsMoved);
        m_model->AppendColumn(QStringLiteral("b"), 2);
        InsertRows(*m_model, 5);
        if (columnsMoved) m_view->horizontalHeader()->moveSection(2, 1);
        QApplication::processEvents();
        PaintedRegion painted;
        m_view->viewport()->installEventFilter(&painted);
        // As the sampling hands a batch over: the row's cells in one change.
        const std::vector<tarvelin::SampleResult> batch = {
            {m_model->SerialOf(0), 1, tarvelin::ProbeOutcome::RoundTripOf(12'000)},
            {m_model->SerialOf(0), 2, tarvelin::ProbeOutcome::RoundTripOf(34'000)},
        };
        m_model->ApplyResults(batch);
        QTRY_VERIFY(!painted.region.isEmpty());
        if (!columnsMoved) {
            QCOMPARE(painted.region.boundingRect(),
                     QRect(m_view->columnViewportPosition(1), 0, m_view->columnWidth(1) + m_view->columnWidth(2),
                           m_view->rowHeight(0)));
        }
        const QImage full = m_view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QTRY_COMPARE(OnScreen(*m_view->viewport()), full);
    }

    void clickHeader_itemSelection_selectsNoColumn() {
        m_view->SetAttribute(DisplayOption::kLineSelection, false);
        m_view->SetAttribute(DisplayOption::kSingle, false);
        InsertRows(*m_model, 5);
        QHeaderView* header = m_view->horizontalHeader();
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(1) + 10, header->height() / 2));
        QVERIFY(!m_view->selectionModel()->hasSelection());
    }

    void clickSelectedRow_editingOn_editsOnlyItsFirstCell_data() {
        QTest::addColumn<bool>("editing");
        QTest::addColumn<int>("column");
        QTest::addColumn<bool>("edits");
        QTest::newRow("first cell") << true << 0 << true;
        QTest::newRow("another cell") << true << 1 << false;
        QTest::newRow("editing off") << false << 0 << false;
    }
    void clickSelectedRow_editingOn_editsOnlyItsFirstCell() {
        QFETCH(bool, editing);
        QFETCH(int, column);
        QFETCH(bool, edits);
        m_view->SetAttribute(DisplayOption::kEditFirst, editing);
        InsertRows(*m_model, 4);
        m_view->selectRow(1);
        m_view->setFocus();
        const QPoint cell(m_view->columnViewportPosition(column) + 5, m_view->rowViewportPosition(1) + 3);
        QTest::mouseClick(m_view->viewport(), Qt::LeftButton, {}, cell);
        // Qt waits out the double-click interval before it opens the editor; a busy machine may take longer,
        // so an editor that should open is waited for. One that should not is given the interval and more.
        if (edits) {
            QTRY_VERIFY_WITH_TIMEOUT(m_view->IsEditing(), QApplication::doubleClickInterval() + 10000);
        } else {
            QTest::qWait(QApplication::doubleClickInterval() + 100);
            QVERIFY(!m_view->IsEditing());
        }
    }

    void hoverRow_hotTrackingOn_highlightsThenSelectsIt() {
        InsertRows(*m_model, 10);
        const QPoint overRow3(20, m_view->rowViewportPosition(3) + 2);
        QTest::mouseMove(m_view->viewport(), overRow3);
        QCOMPARE(m_view->HotRow(), -1);  // hot tracking is off at start

        m_view->SetAttribute(DisplayOption::kHot, true);
        QTest::mouseMove(m_view->viewport(), overRow3 + QPoint(10, 0));
        QCOMPARE(m_view->HotRow(), 3);
        QCOMPARE(m_view->viewport()->cursor().shape(), Qt::PointingHandCursor);
        QVERIFY(!m_view->selectionModel()->isRowSelected(3, {}));
        QTRY_VERIFY(m_view->selectionModel()->isRowSelected(3, {}));

        QSignalSpy activated(m_view.get(), &QAbstractItemView::activated);
        QTest::mouseClick(m_view->viewport(), Qt::LeftButton, {}, overRow3);
        QCOMPARE(activated.size(), 1);

        m_view->SetAttribute(DisplayOption::kHand, false);
        QCOMPARE(m_view->viewport()->cursor().shape(), Qt::ArrowCursor);
        m_view->SetAttribute(DisplayOption::kHot, false);
        QCOMPARE(m_view->HotRow(), -1);
        QVERIFY(!m_view->RowUnderlined(3));
    }

    void loseFocus_showSelectionAlwaysOff_hidesSelection_data() {
        QTest::addColumn<bool>("showAlways");
        QTest::addColumn<bool>("focused");
        QTest::addColumn<bool>("shown");
        QTest::newRow("always, unfocused") << true << false << true;
        QTest::newRow("not always, focused") << false << true << true;
        QTest::newRow("not always, unfocused") << false << false << false;
    }
    void loseFocus_showSelectionAlwaysOff_hidesSelection() {
        QFETCH(bool, showAlways);
        QFETCH(bool, focused);
        QFETCH(bool, shown);
        QWidget other;
        other.show();
        m_view->SetAttribute(DisplayOption::kShowItem, showAlways);
        QWidget* focusTarget = focused ? static_cast<QWidget*>(m_view.get()) : &other;
        focusTarget->activateWindow();
        focusTarget->setFocus();
        QVERIFY(QTest::qWaitForWindowActive(focusTarget->window()));
        QCOMPARE(m_view->SelectionShown(), shown);
    }

    // Black text on a black text background was unreadable: the cells' text must stand out from whatever
    // text background the user picks, light or dark. Counted on the painted pixels of the time cell.
    void textBackground_lightOrDark_textStaysReadable_data() {
        QTest::addColumn<int>("colour");  // red in the low byte
        QTest::newRow("black") << 0x000000;
        QTest::newRow("navy") << 0x800000;
        QTest::newRow("dark red") << 0x00008b;
        QTest::newRow("white") << 0xffffff;
        QTest::newRow("yellow") << 0x00ffff;
        QTest::newRow("mid grey") << 0x808080;
    }
    void textBackground_lightOrDark_textStaysReadable() {
        QFETCH(int, colour);
        InsertRows(*m_model, 3);
        m_view->SetTextBackgroundColour(colour);
        m_view->clearSelection();
        m_view->setCurrentIndex(QModelIndex());
        const QImage shot = m_view->viewport()->grab().toImage();
        const QRect cell = m_view->visualRect(m_model->index(1, 0));
        const QColor background = tarvelin::ColourOf(colour);
        int contrasting = 0;
        for (int y = cell.top(); y <= cell.bottom(); ++y) {
            for (int x = cell.left(); x <= cell.right(); ++x) {
                if (std::abs(qGray(shot.pixel(x, y)) - qGray(background.rgb())) > 100) ++contrasting;
            }
        }
        // A time stamp's glyphs cover far more than this many pixels.
        QVERIFY2(contrasting > 40, qPrintable(QStringLiteral("%1 pixels stand out").arg(contrasting)));
    }

    void setGridFont_largerFont_rowsFollow() {
        InsertRows(*m_model, 2);
        QFont big = m_view->GridFont();
        big.setPointSize(20);
        m_view->SetGridFont(big);
        QCOMPARE(m_view->rowHeight(0), QFontMetrics(big).height() + 4);
        QCOMPARE(m_view->GridFont().pointSize(), 20);
    }

    // Starting with thousands of targets took seconds when every new column had the header measure up to
    // 200 captions again. Counted here as caption measurements, which do not depend on the machine's speed.
    void appendColumns_thousandTargets_measuresEachCaptionAboutOnce() {
        CountingStyle style;
        QHeaderView* header = m_view->horizontalHeader();
        header->setStyle(&style);
        const auto restoreStyle = qScopeGuard([header] { header->setStyle(nullptr); });
        const int before = m_view->horizontalHeader()->sizeHint().height();
        style.measured = 0;
        constexpr int kColumns = 1000;
        for (int k = 2; k <= kColumns; ++k) m_model->AppendColumn(QStringLiteral("target %1").arg(k), k);
        QCoreApplication::processEvents();
        QVERIFY2(style.measured <= 3 * kColumns, qPrintable(QString::number(style.measured)));
        QCOMPARE(m_view->horizontalHeader()->sizeHint().height(), before);

        // A taller caption makes the header taller, and goes with its column.
        m_model->AppendColumn(QStringLiteral("two\nlines"), kColumns + 1);
        const int tall = m_view->horizontalHeader()->sizeHint().height();
        QVERIFY(tall > before);
        QCOMPARE(m_view->horizontalHeader()->height(), tall);
        m_model->DeleteColumn(m_model->columnCount() - 1);
        QCOMPARE(m_view->horizontalHeader()->sizeHint().height(), before);

        // So does a larger font.
        QFont big = m_view->GridFont();
        big.setPointSize(big.pointSize() * 2);
        m_view->SetGridFont(big);
        QVERIFY(m_view->horizontalHeader()->sizeHint().height() > before);
    }

  private:
    // Collects where a widget was painted.
    class PaintedRegion : public QObject {
      public:
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Paint) region += static_cast<QPaintEvent*>(event)->region();
            return QObject::eventFilter(watched, event);
        }
        QRegion region;
    };

    // What the offscreen screen holds of widget: its window's backing store, as painted so far.
    static QImage OnScreen(QWidget& widget) {
        const QPoint at = widget.mapTo(widget.window(), QPoint(0, 0));
        const QPixmap window = widget.screen()->grabWindow(widget.window()->winId());
        return window.copy(QRect(at, widget.size())).toImage().convertToFormat(QImage::Format_RGB32);
    }

    // Counts the header's caption measurements.
    class CountingStyle : public QProxyStyle {
      public:
        QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                               const QWidget* widget) const override {
            if (type == CT_HeaderSection) ++measured;
            return QProxyStyle::sizeFromContents(type, option, size, widget);
        }
        mutable int measured = 0;
    };

    std::unique_ptr<ResultsModel> m_model;
    std::unique_ptr<ResultsView> m_view;
};

QTEST_MAIN(ResultsViewTest)
#include "results_view_test.moc"
