/*
 * Caches the header's size hint so Qt's full measurement runs only while m_hint is invalid. Each
 * visible column added widens the hint by that column's own caption size. Remeasure empties the
 * hint after fewer columns, a new model, changed captions, a model reset, or a font, style or
 * locale change, and updateGeometry makes the layout ask for the hint again.
 */
#include "app/results_header.h"

#include <QEvent>

namespace tarvelin {

ResultsHeader::ResultsHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
    // Connected before the table view connects its own handler, so the hint is up to date when the view
    // lays itself out for the new column.
    connect(this, &QHeaderView::sectionCountChanged, this, &ResultsHeader::OnSectionCountChanged);
}

void ResultsHeader::setModel(QAbstractItemModel* model) {
    // Drops only the old model's connections to this header, so a replaced model stops triggering
    // remeasures.
    if (this->model() != nullptr) disconnect(this->model(), nullptr, this, nullptr);
    QHeaderView::setModel(model);
    Remeasure();
    if (model == nullptr) return;
    connect(model, &QAbstractItemModel::headerDataChanged, this, &ResultsHeader::Remeasure);
    connect(model, &QAbstractItemModel::modelReset, this, &ResultsHeader::Remeasure);
}

QSize ResultsHeader::sizeHint() const {
    if (!m_hint.isValid()) m_hint = QHeaderView::sizeHint();
    return m_hint;
}

bool ResultsHeader::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::FontChange:
        case QEvent::StyleChange:
        case QEvent::LocaleChange:
            Remeasure();
            break;
        default:
            break;
    }
    return QHeaderView::event(event);
}

void ResultsHeader::OnSectionCountChanged(int oldCount, int newCount) {
    if (newCount < oldCount || !m_hint.isValid()) {
        Remeasure();
        return;
    }
    for (int section = oldCount; section < newCount; ++section) {
        if (!isSectionHidden(section)) m_hint = m_hint.expandedTo(sectionSizeFromContents(section));
    }
}

void ResultsHeader::Remeasure() {
    m_hint = QSize();
    updateGeometry();
}

}  // namespace tarvelin
