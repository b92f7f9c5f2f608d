/*
 * Shows a placeholder label as a child of the grid. An event filter on the viewport keeps the
 * label on the viewport's geometry. Follow shows or hides it whenever the model's columns change
 * or the model resets.
 */
#include "app/empty_grid_hint.h"

#include <QAbstractItemModel>
#include <QAbstractScrollArea>
#include <QEvent>

namespace tarvelin {

EmptyGridHint::EmptyGridHint(QAbstractScrollArea& grid, QAbstractItemModel& model)
    : QLabel(Text(), &grid), m_viewport(grid.viewport()), m_model(&model) {
    setObjectName(QStringLiteral("EmptyGridHint"));
    setAlignment(Qt::AlignCenter);
    setWordWrap(true);
    setMargin(16);
    setForegroundRole(QPalette::PlaceholderText);
    // Clicks and wheel events pass to the grid below.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_viewport->installEventFilter(this);
    for (auto signal : {&QAbstractItemModel::columnsInserted, &QAbstractItemModel::columnsRemoved}) {
        connect(&model, signal, this, &EmptyGridHint::Follow);
    }
    connect(&model, &QAbstractItemModel::modelReset, this, &EmptyGridHint::Follow);
    Follow();
}

QString EmptyGridHint::Text() {
    return tr("还没有目标。按 Ctrl+A（或选择菜单“设置”中的“添加域名/网站...”）添加要监测的域名或网址。");
}

bool EmptyGridHint::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_viewport && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) {
        // The viewport's geometry is in the grid's coordinates, the same ones as this child
        // label's.
        setGeometry(m_viewport->geometry());
    }
    return QLabel::eventFilter(watched, event);
}

void EmptyGridHint::Follow() {
    // The QPointers read null once the viewport or model is gone during teardown.
    if (!m_model || !m_viewport) return;
    // Column 0 is the time column; any further column is a target's.
    setVisible(m_model->columnCount() <= 1);
    setGeometry(m_viewport->geometry());
    // This keeps the label stacked above the viewport, its sibling under the grid.
    raise();
}

}  // namespace tarvelin
