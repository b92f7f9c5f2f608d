#include "app/app_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace tarvelin {

namespace {

// A rounded tile with a latency trace: flat, one spike, flat again. Drawn per size rather than scaled from
// one bitmap so that the small sizes keep crisp strokes.
QPixmap IconImage(int size, const QColor& tileColour, const QColor& traceColour) {
    QPixmap image(size, size);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    const qreal margin = s / 16.0;
    const QRectF tile(margin, margin, s - 2 * margin, s - 2 * margin);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tileColour);
    painter.drawRoundedRect(tile, s / 6.0, s / 6.0);

    QPainterPath trace;
    const qreal base = s * 0.62;
    trace.moveTo(s * 0.16, base);
    trace.lineTo(s * 0.38, base);
    trace.lineTo(s * 0.48, s * 0.24);
    trace.lineTo(s * 0.58, s * 0.78);
    trace.lineTo(s * 0.66, base);
    trace.lineTo(s * 0.84, base);
    QPen pen(traceColour, std::max(1.5, s / 12.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(trace);
    return image;
}

}  // namespace

QIcon AppIcon() {
    QIcon icon;
    for (int size : kIconSizes) icon.addPixmap(IconImage(size, QColor(0x1f, 0x5f, 0x9f), QColor(0x7c, 0xf0, 0x8c)));
    return icon;
}

QIcon TintedAppIcon(const QColor& tile) {
    QIcon icon;
    for (int size : kIconSizes) icon.addPixmap(IconImage(size, tile, Qt::white));
    return icon;
}

}  // namespace tarvelin
