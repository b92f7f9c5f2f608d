#include "app/results_view.h"

#include <QAccessible>
#include <QApplication>
#include <QBrush>
#include <QCursor>
#include <QHash>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStaticText>
#include <QStyledItemDelegate>
#include <QtMath>
#include <algorithm>
#include <utility>

#include "app/cell_style.h"
#include "app/colour_choice.h"
#include "app/results_header.h"

namespace tarvelin {

namespace {

// Qt has no flat scroll bars of its own; a plain style sheet on the two bars gives the same thin, frameless
// look without touching the cells.
constexpr char kFlatScrollBarStyle[] =
    "QScrollBar { background: #f0f0f0; border: none; margin: 0; }"
    "QScrollBar:vertical { width: 14px; } QScrollBar:horizontal { height: 14px; }"
    "QScrollBar::handle { background: #c1c1c1; border: none; }"
    "QScrollBar::handle:hover { background: #a8a8a8; }"
    "QScrollBar::handle:vertical { min-height: 20px; } QScrollBar::handle:horizontal { min-width: 20px; }"
    "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }"
    "QScrollBar::add-page, QScrollBar::sub-page { background: none; }";

// Paints each cell from the view's state: the text background behind every cell, the hot row's highlight
// and underlines, and no selection while it is not to be shown.
class ResultsDelegate : public QStyledItemDelegate {
  public:
    explicit ResultsDelegate(ResultsView* view) : QStyledItemDelegate(view), m_view(view) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem shown(option);
        initStyleOption(&shown, index);
        if (!m_view->SelectionShown()) shown.state &= ~QStyle::State_Selected;
        if (PaintPlain(painter, shown)) return;
        const QWidget* widget = shown.widget;
        QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &shown, painter, widget);
    }

  protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        // A cell's own background (cells coloured by round trip) takes the place of the text background.
        const QVariant cellBackground = index.data(Qt::BackgroundRole);
        option->backgroundBrush = cellBackground.isValid() ? cellBackground.value<QBrush>()
                                                           : QBrush(ColourOf(m_view->TextBackgroundColour()));
        if (m_view->RowUnderlined(index.row())) option->font.setUnderline(true);
        if (index.row() == m_view->HotRow()) {
            QColor highlight = option->palette.color(QPalette::Highlight);
            highlight.setAlpha(48);
            option->backgroundBrush = highlight;
        }
        // The text colour follows what the cell is painted on, unless the cell brings its own.
        if (!index.data(Qt::ForegroundRole).isValid()) {
            option->palette.setColor(QPalette::Text, ReadableTextColour(PaintedColour(*option)));
        }
    }

  private:
    // A cell that is neither selected nor focused and whose text fits is painted as the style would paint it,
    // its background and its text, but the text laid out once and kept: shaping the same few texts ("12ms",
    // "超时") again for every cell on every tick's repaint was most of what the window cost. false: the
    // style paints it.
    bool PaintPlain(QPainter* painter, const QStyleOptionViewItem& option) const {
        constexpr QStyle::State kStyled = QStyle::State_Selected | QStyle::State_HasFocus;
        constexpr QStyleOptionViewItem::ViewItemFeatures kExtras =
            QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDecoration;
        if ((option.state & kStyled) != 0 || (option.features & kExtras) != 0) return false;
        if (option.text.isEmpty()) {
            if (option.backgroundBrush.style() != Qt::NoBrush) painter->fillRect(option.rect, option.backgroundBrush);
            return true;
        }
        const QStaticText& text = LaidOut(option.text, option.font);
        const QStyle* style = option.widget != nullptr ? option.widget->style() : QApplication::style();
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, option.widget) + 1;
        const QRect room = option.rect.adjusted(margin, 0, -margin, 0);
        const QSize size(qCeil(text.size().width()), QFontMetrics(option.font).height());
        if (size.width() > room.width()) return false;  // the style elides it
        if (option.backgroundBrush.style() != Qt::NoBrush) painter->fillRect(option.rect, option.backgroundBrush);
        const QRect place = QStyle::alignedRect(option.direction, option.displayAlignment, size, room);
        const QPalette::ColorGroup group = (option.state & QStyle::State_Enabled) == 0  ? QPalette::Disabled
                                           : (option.state & QStyle::State_Active) != 0 ? QPalette::Normal
                                                                                        : QPalette::Inactive;
        painter->save();
        painter->setClipRect(option.rect);
        painter->setFont(option.font);
        painter->setPen(option.palette.color(group, QPalette::Text));
        painter->drawStaticText(place.topLeft(), text);
        painter->restore();
        return true;
    }

    const QStaticText& LaidOut(const QString& text, const QFont& font) const {
        QFont plain = font;
        plain.setUnderline(false);
        if (plain != m_laidOutFont || m_laidOut.size() > kMostLaidOut) {
            m_laidOut.clear();
            m_laidOutFont = plain;
        }
        const QString key = font.underline() ? text + QChar(1) : text;
        auto found = m_laidOut.find(key);
        if (found == m_laidOut.end()) {
            QStaticText laid(text);
            laid.setTextFormat(Qt::PlainText);
            laid.setPerformanceHint(QStaticText::AggressiveCaching);
            laid.prepare(QTransform(), font);
            found = m_laidOut.insert(key, laid);
        }
        return *found;
    }

    // The cell's brush as it comes out over the grid's background, which shows through a translucent one.
    QColor PaintedColour(const QStyleOptionViewItem& option) const {
        const QColor over = option.backgroundBrush.color();
        if (option.backgroundBrush.style() == Qt::NoBrush) return ColourOf(m_view->BackgroundColour());
        if (over.alpha() == 255) return over;
        const QColor under = ColourOf(m_view->BackgroundColour());
        const double a = over.alphaF();
        return QColor::fromRgbF(static_cast<float>(over.redF() * a + under.redF() * (1 - a)),
                                static_cast<float>(over.greenF() * a + under.greenF() * (1 - a)),
                                static_cast<float>(over.blueF() * a + under.blueF() * (1 - a)));
    }

    // Texts laid out in the grid's font, underlined (the hot row's) or not: a tick's cells show a few hundred
    // different texts at most, so the cache is simply started again when it grows past this.
    static constexpr qsizetype kMostLaidOut = 4096;
    ResultsView* m_view;
    mutable QHash<QString, QStaticText> m_laidOut;
    mutable QFont m_laidOutFont;
};

}  // namespace

ResultsView::ResultsView(QWidget* parent) : QTableView(parent) {
    setHorizontalHeader(new ResultsHeader(this));
    for (const DisplayOptionInfo& info : kDisplayOptions) m_attributes[Index(info.option)] = info.initialAttribute;
    setItemDelegate(new ResultsDelegate(this));
    setFrameShape(QFrame::NoFrame);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    setVerticalScrollMode(ScrollPerPixel);
    setHorizontalScrollMode(ScrollPerPixel);
    verticalHeader()->hide();
    // Rows never change height; a fixed size keeps a log of days of rows cheap to lay out.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setDefaultSectionSize(kTargetColumnWidth);
    horizontalHeader()->setMinimumSectionSize(0);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setStretchLastSection(false);
    // A header click belongs to the window (the target's context menu); it must not select a column.
    disconnect(horizontalHeader(), &QHeaderView::sectionPressed, this, nullptr);
    disconnect(horizontalHeader(), &QHeaderView::sectionEntered, this, nullptr);

    QPalette colours = palette();
    colours.setColor(QPalette::Text, Qt::black);
    setPalette(colours);
    SetBackgroundColour(kWhite);

    m_hoverTimer.setSingleShot(true);
    m_hoverTimer.setInterval(kHoverSelectMs);
    connect(&m_hoverTimer, &QTimer::timeout, this, &ResultsView::SelectHotRow);
    for (const DisplayOptionInfo& info : kDisplayOptions) ApplyAttribute(info.option);
}

void ResultsView::setModel(QAbstractItemModel* model) {
    QTableView::setModel(model);
    if (model == nullptr) return;
    setColumnWidth(0, kTimeColumnWidth);
    // Connected after the base class and the headers, so the row count is already up to date here.
    connect(model, &QAbstractItemModel::rowsAboutToBeInserted, this, [this] { RememberScrollPosition(); });
    // Any other change of shape in the same turn needs the full repaint of its layout.
    for (const auto change : {&QAbstractItemModel::columnsInserted, &QAbstractItemModel::columnsRemoved,
                              &QAbstractItemModel::rowsRemoved}) {
        connect(model, change, this, [this] { m_movedOnScreen = false; });
    }
    connect(model, &QAbstractItemModel::modelReset, this, [this] { m_movedOnScreen = false; });
    connect(model, &QAbstractItemModel::layoutChanged, this, [this] { m_movedOnScreen = false; });
    connect(model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { KeepReadingPosition(first, last); });
    ApplySingleSelection(Attribute(DisplayOption::kSingle));
}

void ResultsView::SetAttribute(DisplayOption option, bool on) {
    m_attributes[Index(option)] = on;
    ApplyAttribute(option);
}

void ResultsView::ApplyAttribute(DisplayOption option) {
    const bool on = Attribute(option);
    switch (option) {
        case DisplayOption::kLineSelection:
            setSelectionBehavior(on ? SelectRows : SelectItems);
            break;
        case DisplayOption::kHead:
            horizontalHeader()->setVisible(!on);
            break;
        case DisplayOption::kLine:
            setShowGrid(on);
            break;
        case DisplayOption::kDrag:
            horizontalHeader()->setSectionsMovable(on);
            break;
        case DisplayOption::kClick:
            horizontalHeader()->setSectionsClickable(on);
            break;
        case DisplayOption::kHot:
        case DisplayOption::kHand:
        case DisplayOption::kInactivation:
        case DisplayOption::kActivation:
            ApplyHotTracking();
            break;
        case DisplayOption::kEditFirst:
            // The usual gesture: a click on the first cell of a row that is already selected.
            setEditTriggers(on ? SelectedClicked : NoEditTriggers);
            break;
        case DisplayOption::kScroll:
            ApplyFlatScrollBars(on);
            break;
        case DisplayOption::kSingle:
            ApplySingleSelection(on);
            break;
        case DisplayOption::kShowItem:
            viewport()->update();
            break;
    }
}

void ResultsView::ApplyFlatScrollBars(bool flat) {
    const QString style = flat ? QString::fromLatin1(kFlatScrollBarStyle) : QString();
    verticalScrollBar()->setStyleSheet(style);
    horizontalScrollBar()->setStyleSheet(style);
}

void ResultsView::ApplyHotTracking() {
    const bool hot = Attribute(DisplayOption::kHot);
    viewport()->setMouseTracking(hot);
    setMouseTracking(hot);
    if (!hot) {
        m_hoverTimer.stop();
        m_hotRow = -1;
    }
    UpdateHotCursor();
    viewport()->update();
}

void ResultsView::ApplySingleSelection(bool single) {
    setSelectionMode(single ? SingleSelection : ExtendedSelection);
    if (!single || selectionModel() == nullptr || !selectionModel()->hasSelection()) return;
    // Going back to single selection keeps one selected row: the first.
    const int row = FirstSelectedRow();
    const QModelIndex keep = model()->index(row, 0);
    selectionModel()->select(keep, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void ResultsView::SetTextBackgroundColour(int value) {
    m_textBackground = value;
    viewport()->update();
}

void ResultsView::SetBackgroundColour(int value) {
    m_background = value;
    QPalette colours = palette();
    colours.setColor(QPalette::Base, ColourOf(value));
    setPalette(colours);
    viewport()->update();
}

void ResultsView::SetGridFont(const QFont& gridFont) {
    setFont(gridFont);
    const int rowHeight = QFontMetrics(gridFont).height() + 4;
    verticalHeader()->setMinimumSectionSize(rowHeight);
    verticalHeader()->setDefaultSectionSize(rowHeight);
}

int ResultsView::FirstSelectedRow() const {
    if (selectionModel() == nullptr) return -1;
    int first = -1;
    // Ranges, not indexes: a selection of a whole day of rows stays cheap to scan.
    for (const QItemSelectionRange& range : selectionModel()->selection()) {
        if (!range.isValid() || range.isEmpty()) continue;
        if (first < 0 || range.top() < first) first = range.top();
    }
    return first;
}

bool ResultsView::BeginRowEdit(int row) {
    if (model() == nullptr || row < 0 || row >= model()->rowCount()) return false;
    if (!Attribute(DisplayOption::kEditFirst)) return false;
    if (!hasFocus()) setFocus(Qt::OtherFocusReason);
    const QModelIndex first = model()->index(row, 0);
    scrollTo(first);
    return edit(first, AllEditTriggers, nullptr);
}

bool ResultsView::RowUnderlined(int row) const {
    if (!Attribute(DisplayOption::kHot)) return false;
    return Attribute(row == m_hotRow ? DisplayOption::kActivation : DisplayOption::kInactivation);
}

bool ResultsView::SelectionShown() const {
    if (Attribute(DisplayOption::kShowItem)) return true;
    const QWidget* focus = QApplication::focusWidget();
    return focus != nullptr && (focus == this || isAncestorOf(focus));
}

bool ResultsView::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    // Only a row's first cell is ever edited, and only while that option is on.
    if (index.isValid() && (index.column() != 0 || !Attribute(DisplayOption::kEditFirst))) return false;
    return QTableView::edit(index, trigger, event);
}

void ResultsView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F2) {
        BeginRowEdit(FirstSelectedRow());
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

void ResultsView::mouseMoveEvent(QMouseEvent* event) {
    if (Attribute(DisplayOption::kHot)) SetHotRow(rowAt(event->position().toPoint().y()));
    QTableView::mouseMoveEvent(event);
}

void ResultsView::mouseReleaseEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    QTableView::mouseReleaseEvent(event);
    // Hot tracking activates a row with one click; nothing in the program listens, but the signal is honest.
    if (Attribute(DisplayOption::kHot) && event->button() == Qt::LeftButton && index.isValid()) {
        emit activated(index);
    }
}

void ResultsView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) {
    // The answers of a row: the table's own update takes in a pixel of the next row and column too, so it
    // painted every cell of the row below again with each batch. Where the cells lie side by side and hold
    // no editor (only the time column has one), just their rectangle is updated.
    const int row = topLeft.row();
    if (row == bottomRight.row() && topLeft.column() > 0 && isVisible() && !horizontalHeader()->sectionsMoved() &&
        !QAccessible::isActive()) {
        const int left = columnViewportPosition(topLeft.column());
        const int right = columnViewportPosition(bottomRight.column()) + columnWidth(bottomRight.column());
        const QRect cells(left, rowViewportPosition(row), right - left, rowHeight(row));
        viewport()->update(cells & viewport()->rect());
        return;
    }
    QTableView::dataChanged(topLeft, bottomRight, roles);
}

bool ResultsView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::Leave) SetHotRow(-1);
    return QTableView::viewportEvent(event);
}

void ResultsView::SetHotRow(int row) {
    if (row == m_hotRow) return;
    m_hotRow = row;
    if (row >= 0) {
        m_hoverTimer.start();
    } else {
        m_hoverTimer.stop();
    }
    UpdateHotCursor();
    viewport()->update();
}

void ResultsView::UpdateHotCursor() {
    if (Attribute(DisplayOption::kHot) && m_hotRow >= 0) {
        viewport()->setCursor(Attribute(DisplayOption::kHand) ? Qt::PointingHandCursor : Qt::ArrowCursor);
    } else {
        viewport()->unsetCursor();
    }
}

void ResultsView::SelectHotRow() {
    if (model() == nullptr || m_hotRow < 0 || m_hotRow >= model()->rowCount()) return;
    const QModelIndex index = model()->index(m_hotRow, 0);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void ResultsView::RememberScrollPosition() {
    m_scrollBeforeInsert = verticalScrollBar()->value();
}

void ResultsView::KeepReadingPosition(int first, int last) {
    if (first == 0) {
        int added = 0;
        for (int row = first; row <= last; ++row) added += rowHeight(row);
        if (m_scrollBeforeInsert > 0) {
            // Scrolled down, the rows being read must not slide down a row a second: the scroll position
            // moves by the height of what arrived above them.
            updateGeometries();
            verticalScrollBar()->setValue(m_scrollBeforeInsert + added);
        } else if (isVisible() && state() == NoState && added < viewport()->height()) {
            // At the top the newest row shows. The rows already painted only move down by its height, and
            // only its strip is painted: a new row a second must not repaint every row shown, each second,
            // for as long as the program runs. Only what holds rows moves: the room right of the last column
            // and below the last row is the grid's background, the same before and after.
            if (!OnScreen()) {
                // Nobody sees the grid: nothing is measured or moved until its window is shown again, when
                // it is laid out and painted once.
                m_layOutWhenShown = true;
            } else {
                updateGeometries();
                const int wide = std::min(viewport()->width(), horizontalHeader()->length() - horizontalOffset());
                const int high = std::min(viewport()->height(), verticalHeader()->length());
                if (wide > 0 && high > 0) {
                    viewport()->scroll(0, added, QRect(0, 0, wide, high));
                } else {
                    viewport()->update();
                }
            }
            m_movedOnScreen = true;
        }
    }
    FollowPointer();
}

bool ResultsView::OnScreen() const {
    const QWindow* handle = window()->windowHandle();
    return handle == nullptr || handle->isExposed();
}

void ResultsView::showEvent(QShowEvent* event) {
    QTableView::showEvent(event);
    QWindow* handle = window()->windowHandle();
    if (handle != m_watchedWindow) {
        if (m_watchedWindow) m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = handle;
        if (handle != nullptr) handle->installEventFilter(this);
    }
}

bool ResultsView::eventFilter(QObject* watched, QEvent* event) {
    // Seen before the window paints what became visible, so the grid's one layout and paint go with it.
    if (watched == m_watchedWindow && event->type() == QEvent::Expose && m_layOutWhenShown &&
        m_watchedWindow->isExposed()) {
        m_layOutWhenShown = false;
        updateGeometries();
        viewport()->update();
    }
    return QTableView::eventFilter(watched, event);
}

void ResultsView::doItemsLayout() {
    // The layout that follows rows moved on screen has nothing left to do: their arrival updated the
    // geometry and moved the pixels, and any other change of shape since would have cleared the mark.
    if (std::exchange(m_movedOnScreen, false) && isVisible()) return;
    QTableView::doItemsLayout();
}

void ResultsView::FollowPointer() {
    if (m_hotRow < 0) return;
    // The hot row is the one under the pointer, whatever moved it there; a row that merely slides under a
    // resting pointer is not a hover, so the hover selection is not started again.
    m_hotRow = rowAt(viewport()->mapFromGlobal(QCursor::pos()).y());
    UpdateHotCursor();
    viewport()->update();
}

}  // namespace tarvelin
