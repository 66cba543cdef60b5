#pragma once
// The appearance of this desktop: the XDG desktop portal's settings ("color-scheme", GNOME's
// "enable-animations"), KDE's animation factor in kdeglobals, and the Qt palette's window colour when
// the portal has no colour-scheme preference.

#include "Platform/Appearance/Appearance.hpp"

#include <filesystem>
#include <optional>

namespace scrivet {

// Needs the application's QGuiApplication. Reads the settings when created and on refresh(): a
// portal call per frame would cost a D-Bus round trip, so the owner refreshes when the desktop
// signals a change (a palette change, the window being shown again).
//
// Thread safety: main thread only.
class DesktopAppearance final : public Appearance {
public:
    // `kdeGlobals`: the kdeglobals file; by default $XDG_CONFIG_HOME/kdeglobals (~/.config).
    explicit DesktopAppearance(std::optional<std::filesystem::path> kdeGlobals = std::nullopt);

    ColorScheme colorScheme() const override;
    bool reduceMotion() const override;
    void refresh();
    // From now on the scheme is `scheme`, whatever the desktop says (the gallery's SCRIVET_APPEARANCE).
    void forceColorScheme(ColorScheme scheme) { forcedScheme_ = scheme; }

private:
    std::filesystem::path kdeGlobals_;
    std::optional<ColorScheme> portalScheme_;
    std::optional<ColorScheme> forcedScheme_;
    bool reduceMotion_ = false;
};

} // namespace scrivet
