/*
 * Answers whether the desktop is dark or light and whether motion is reduced, mostly from stored
 * settings. refresh() does the slow work, two blocking portal calls and perhaps a file read, and
 * stores what the rule functions make of them; the constructor runs it once so the getters have
 * values from the start. colorScheme() falls back to the Qt palette, read afresh at each call.
 */
#include "Platform/Linux/Appearance/DesktopAppearance.hpp"

#include "Platform/Linux/Appearance/DesktopAppearanceRules.hpp"

#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusVariant>
#include <QtGui/QGuiApplication>
#include <QtGui/QPalette>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace scrivet {

namespace {

// One portal setting, or nothing when there is no session bus, no portal or no such key. The call
// waits at most 300 ms: a hung portal must not stall the first frame.
std::optional<QVariant> portalSetting(const QString& group, const QString& key) {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return std::nullopt;
    auto call = QDBusMessage::createMethodCall("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                               "org.freedesktop.portal.Settings", "Read");
    call << group << key;
    const auto reply = bus.call(call, QDBus::Block, 300);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
    // Read answers a variant holding the value's variant.
    QVariant value = reply.arguments().front();
    // Unwraps to any depth; the exact type test ends the loop at the first value that is not
    // itself a D-Bus variant.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

// An empty XDG_CONFIG_HOME counts as unset. An empty path means that neither variable gave a
// place, and refresh() then skips the file.
std::filesystem::path defaultKdeGlobals() {
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config != '\0')
        return std::filesystem::path(config) / "kdeglobals";
    if (const char* home = std::getenv("HOME"); home != nullptr) return std::filesystem::path(home) / ".config/kdeglobals";
    return {};
}

} // namespace

DesktopAppearance::DesktopAppearance(std::optional<std::filesystem::path> kdeGlobals)
    : kdeGlobals_(kdeGlobals ? *kdeGlobals : defaultKdeGlobals()) {
    refresh();
}

void DesktopAppearance::refresh() {
    std::optional<unsigned> scheme;
    if (const auto value = portalSetting("org.freedesktop.appearance", "color-scheme"); value && value->canConvert<uint>())
        scheme = value->toUInt();
    // A failed call leaves `scheme` empty, so a refresh without an answer also clears a preference
    // stored earlier.
    portalScheme_ = colorSchemeFromPortal(scheme);

    std::optional<bool> gnome;
    if (const auto value = portalSetting("org.gnome.desktop.interface", "enable-animations");
        value && value->userType() == QMetaType::Bool)
        gnome = value->toBool();
    std::optional<bool> kde;
    // The file is read only when GNOME's setting gave no answer, since reduceMotionFrom would
    // ignore it otherwise. A file that cannot be opened leaves `kde` empty.
    if (!gnome && !kdeGlobals_.empty()) {
        std::ifstream file(kdeGlobals_, std::ios::binary);
        if (file) kde = reduceMotionFromKdeGlobals(std::string(std::istreambuf_iterator<char>(file), {}));
    }
    reduceMotion_ = reduceMotionFrom(gnome, kde);
}

ColorScheme DesktopAppearance::colorScheme() const {
    // The forced scheme is tested first, so no later refresh() can override it.
    if (forcedScheme_) return *forcedScheme_;
    if (portalScheme_) return *portalScheme_;
    // No preference: a dark window background means a dark theme.
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128 ? ColorScheme::dark : ColorScheme::light;
}

bool DesktopAppearance::reduceMotion() const { return reduceMotion_; }

} // namespace scrivet
