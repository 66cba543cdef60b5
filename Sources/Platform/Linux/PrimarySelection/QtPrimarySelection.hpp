#pragma once
// The primary selection through Qt (QClipboard::Selection: X11's PRIMARY selection).

#include "Platform/PrimarySelection/PrimarySelection.hpp"

namespace scrivet {

// Needs the application's QGuiApplication; used on its thread. A platform without a primary
// selection (Wayland without the protocol, the offscreen platform) reads nothing. A read waits for
// the selection's owner no longer than Qt's clipboard time-out (5 s on X11).
class QtPrimarySelection final : public PrimarySelection {
public:
    QtPrimarySelection();
    std::optional<std::string> plainText() override;
};

} // namespace scrivet
