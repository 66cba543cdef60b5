#pragma once
// Keeps a top-level window's frame in the user defaults under its frame name: the window is placed by
// WindowFrame::initial over the primary screen's free area, and its frame is written half a second
// after the last move or resize that follows, or at once by flush().
//
// Thread safety: main thread only.

#include "ScrivetMac/Widgets/WindowFrame.hpp"

#include <QtCore/QObject>
#include <QtCore/QTimer>

#include <string>
#include <string_view>

class QWidget;

namespace scrivet {

class UserDefaults;

class WindowFrameKeeper final : public QObject {
public:
    // `defaults` keeps the frame; none keeps nothing. The window and the defaults must outlive the keeper.
    WindowFrameKeeper(QWidget& window, UserDefaults* defaults, std::string_view frameName);

    // The saved frame while it meets the screen, else `width` × `height` centred on it.
    WindowFrame initialFrame(int width, int height) const;
    // Gives the window `frame`; moves and resizes are remembered from then on.
    void place(const WindowFrame& frame);
    // Writes a pending frame now.
    void flush();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void save();

    QWidget& window_;
    UserDefaults* defaults_;
    std::string key_;
    QTimer saveTimer_;
    bool placed_ = false;
};

} // namespace scrivet
