// Where windows open: never larger than the screen they land on, and the statistics and plot windows on
// a screen, where the user last put them (kept in config.ini beside the main window's place) or else
// beside the main window, covering as little of it as they can. UI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <filesystem>
#include <optional>
#include <string>

class QScreen;
class QWidget;

namespace tarvelin {

// The screen that most of outer lies on; nullptr when it lies on none.
QScreen* ScreenUnder(const QRect& outer);
// outer with each side that is longer than area's cut to it, that side's start then moved to area's.
QRect CutToArea(const QRect& outer, const QRect& area);
// outer cut to area and moved in so that all of it lies in area.
QRect FitInArea(const QRect& outer, const QRect& area);
// A place in area for an outer rectangle of size beside the outer rectangle main: right of it, else left
// of it, else below, else above, where the whole window fits; otherwise the side with the most room,
// overlapping main as little as area allows.
QRect PlaceBeside(const QRect& main, QSize size, const QRect& area);

// The place of one window that opens beside the main window: restored from and saved to config.ini under
// <prefix>Left, <prefix>Top, <prefix>Width and <prefix>Height (new keys: older files lack them, and older
// versions leave them alone). The place is applied when the window is first shown; after that the window
// keeps wherever the user puts it.
class WindowPlace : public QObject {
    Q_OBJECT
  public:
    // window: a top-level window (a floating dock counts); main: the main window.
    WindowPlace(QWidget& window, QWidget& main, std::string prefix);

    // The size the window would like inside its frame, before any screen cuts it.
    void SetWantedSize(QSize inner) { m_wanted = inner; }
    // Call right before each show: the first one places the window, later ones leave it where it was.
    void PlaceBeforeShow();
    // The window's outer rectangle as the user left it: the place stored, or where it is after it was shown.
    std::optional<QRect> Current() const;

    void Restore(const std::filesystem::path& file);
    bool Save(const std::filesystem::path& file) const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QRect ChoosePlace() const;

    QPointer<QWidget> m_window;
    QPointer<QWidget> m_main;
    std::string m_prefix;
    QSize m_wanted;
    std::optional<QRect> m_stored;
    std::optional<QRect> m_placedGeometry;  // what was set, until the window is first exposed
    bool m_placed = false;
};

}  // namespace tarvelin
