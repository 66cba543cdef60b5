#pragma once
// The application's URL scheme ("scrivet://toggle"): the reader of a URL that the desktop or a
// second launch hands over, and the take command that its host names. The text comes from outside:
// it is read within a bounded length, and anything that is not a well-formed URL is refused.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace scrivet {

struct AppURL {
    // The scheme the desktop entry registers (x-scheme-handler/scrivet).
    static constexpr std::string_view appScheme = "scrivet";
    // Longer texts are refused unread.
    static constexpr std::size_t maxLength = 2048;

    enum class Command { start, stop, toggle };
    enum class Refusal { tooLong, notURLText, noScheme, badAuthority };

    std::string scheme;              // lower-cased
    std::optional<std::string> host; // as written (no decoding); none without an authority or with an empty one

    // Reads `text` as a URL: a scheme, a colon and, after "//", an authority whose host is kept.
    // Refused: longer than maxLength, a byte that is no printable ASCII or a broken percent escape
    // (notURLText), no valid scheme before a colon (noScheme), a malformed user, host or port.
    static std::variant<AppURL, Refusal> read(std::string_view text);

    bool isAppScheme() const { return scheme == appScheme; }
    // What the host asks for, compared exactly: "start", "stop"; "toggle", "dictate" or no host
    // toggle; any other host asks for nothing.
    std::optional<Command> command() const;

    bool operator==(const AppURL&) const = default;
};

std::string_view toRaw(AppURL::Refusal refusal);
std::string_view toRaw(AppURL::Command command);

} // namespace scrivet
