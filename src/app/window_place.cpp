#include "app/window_place.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>

#include "settings/conversions.h"
#include "settings/profile_file.h"
#include "settings/settings_keys.h"
#include "settings/settings_subject.h"

namespace tarvelin {

namespace {

// Keeps start inside [areaStart, areaEnd - size] (size never exceeds the area's length here).
int MovedIn(int start, int size, int areaStart, int areaLength) {
    return std::clamp(start, areaStart, areaStart + areaLength - size);
}

QMargins FrameOf(const QWidget& widget) {
    const QWindow* handle = widget.windowHandle();
    return handle != nullptr ? handle->frameMargins() : QMargins();
}

// The frame the window manager will draw around window: the main window's, which it drew already, unless
// the window draws its own (a floating dock does).
QMargins ExpectedFrame(const QWidget& window, const QWidget& main) {
    if (window.windowFlags() & Qt::FramelessWindowHint) return {};
    return window.isVisible() ? FrameOf(window) : FrameOf(main);
}

}  // namespace

QScreen* ScreenUnder(const QRect& outer) {
    QScreen* best = nullptr;
    qint64 bestArea = 0;
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect common = screen->geometry().intersected(outer);
        const qint64 area = qint64{common.width()} * common.height();
        if (!common.isEmpty() && area > bestArea) {
            best = screen;
            bestArea = area;
        }
    }
    return best;
}

QRect CutToArea(const QRect& outer, const QRect& area) {
    QRect cut = outer;
    if (cut.width() > area.width()) {
        cut.setLeft(area.left());
        cut.setWidth(area.width());
    }
    if (cut.height() > area.height()) {
        cut.setTop(area.top());
        cut.setHeight(area.height());
    }
    return cut;
}

QRect FitInArea(const QRect& outer, const QRect& area) {
    const QRect cut = CutToArea(outer, area);
    return {QPoint(MovedIn(cut.left(), cut.width(), area.left(), area.width()),
                   MovedIn(cut.top(), cut.height(), area.top(), area.height())),
            cut.size()};
}

QRect PlaceBeside(const QRect& main, QSize size, const QRect& area) {
    size = size.boundedTo(area.size());
    const int roomRight = area.right() - main.right();
    const int roomLeft = main.left() - area.left();
    const int roomBelow = area.bottom() - main.bottom();
    const int roomAbove = main.top() - area.top();
    const int top = main.top();
    const int left = main.left();
    if (roomRight >= size.width()) return FitInArea(QRect(QPoint(main.right() + 1, top), size), area);
    if (roomLeft >= size.width()) return FitInArea(QRect(QPoint(main.left() - size.width(), top), size), area);
    if (roomBelow >= size.height()) return FitInArea(QRect(QPoint(left, main.bottom() + 1), size), area);
    if (roomAbove >= size.height()) return FitInArea(QRect(QPoint(left, main.top() - size.height()), size), area);
    // No side holds it whole: against the screen's edge on the roomier side, so it covers least of main.
    const int x = roomRight >= roomLeft ? area.right() + 1 - size.width() : area.left();
    return FitInArea(QRect(QPoint(x, top), size), area);
}

WindowPlace::WindowPlace(QWidget& window, QWidget& main, std::string prefix)
    : m_window(&window), m_main(&main), m_prefix(std::move(prefix)) {}

QRect WindowPlace::ChoosePlace() const {
    const QRect mainOuter = m_main->frameGeometry();
    if (m_stored) {
        if (const QScreen* screen = ScreenUnder(*m_stored)) return FitInArea(*m_stored, screen->availableGeometry());
    }
    const QScreen* screen = ScreenUnder(mainOuter);
    if (screen == nullptr) screen = m_main->screen();
    return PlaceBeside(mainOuter, m_wanted.grownBy(ExpectedFrame(*m_window, *m_main)), screen->availableGeometry());
}

void WindowPlace::PlaceBeforeShow() {
    if (m_placed || m_window == nullptr || m_main == nullptr) return;
    m_placed = true;
    const QRect outer = ChoosePlace();
    // The window manager frames the window only once it is shown; until then its frame is taken to be the
    // main window's, which the same window manager drew (see ExpectedFrame).
    m_placedGeometry = outer.marginsRemoved(ExpectedFrame(*m_window, *m_main));
    m_window->setGeometry(*m_placedGeometry);
    // A floating dock shown for the first time may be mapped where the window manager likes instead of where
    // it was put (it makes its native window anew as it shows); its first exposure puts it right. The native
    // window is watched through every change of it.
    m_window->installEventFilter(this);
    if (QWindow* handle = m_window->windowHandle()) handle->installEventFilter(this);
}

bool WindowPlace::eventFilter(QObject* watched, QEvent* event) {
    if (m_window == nullptr || !m_placedGeometry) return QObject::eventFilter(watched, event);
    if (watched == m_window && event->type() == QEvent::WinIdChange) {
        if (QWindow* handle = m_window->windowHandle()) handle->installEventFilter(this);
    }
    if (event->type() == QEvent::Expose && watched == m_window->windowHandle() && m_window->isVisible()) {
        const QRect wanted = *m_placedGeometry;
        m_placedGeometry.reset();
        watched->removeEventFilter(this);
        m_window->removeEventFilter(this);
        if (m_window->geometry() != wanted) m_window->setGeometry(wanted);
    }
    return QObject::eventFilter(watched, event);
}

std::optional<QRect> WindowPlace::Current() const {
    // A dock put back into the main window has no place of its own; the last one it had stays. A window
    // without a frame is its geometry (the frame a window system reports for it can be nonsense).
    if (m_placed && m_window != nullptr && m_window->isWindow()) {
        return m_window->windowFlags() & Qt::FramelessWindowHint ? m_window->geometry() : m_window->frameGeometry();
    }
    return m_stored;
}

void WindowPlace::Restore(const std::filesystem::path& file) {
    std::int32_t values[4] = {};
    const char* names[] = {"Left", "Top", "Width", "Height"};
    for (int i = 0; i < 4; ++i) {
        const std::string text = ReadProfileString(file, kSettingsSection, m_prefix + names[i], "");
        if (text.empty()) return;  // a file without the place: the window opens beside the main window
        values[i] = TextToInteger(text);
    }
    if (values[2] < kMinWindowSide || values[3] < kMinWindowSide) return;
    m_stored = QRect(values[0], values[1], std::min(values[2], kMaxWindowSide), std::min(values[3], kMaxWindowSide));
}

bool WindowPlace::Save(const std::filesystem::path& file) const {
    const std::optional<QRect> place = Current();
    if (!place) return true;  // never opened: nothing new to keep
    const std::int32_t values[4] = {place->left(), place->top(), place->width(), place->height()};
    const char* names[] = {"Left", "Top", "Width", "Height"};
    bool saved = true;
    for (int i = 0; i < 4; ++i) {
        saved = WriteProfileString(file, kSettingsSection, m_prefix + names[i], IntegerToText(values[i])) && saved;
    }
    return saved;
}

}  // namespace tarvelin
