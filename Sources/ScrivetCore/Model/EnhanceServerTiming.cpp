/*
 * Turns three optional header values into one timing record. Each field is read on its own, so an
 * unreadable value leaves just that field absent and the others intact.
 */
#include "ScrivetCore/Model/EnhanceServerTiming.hpp"

#include "ScrivetCore/Support/Text.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace scrivet {
namespace {

// Line breaks are not blanks here, so a value that ends in one keeps it.
bool isBlankCharacter(char32_t cp) {
    return cp == U' ' || cp == U'\t' || Text::generalCategory(cp) == Text::GeneralCategory::spaceSeparator;
}

std::string trimmedBlanks(std::string_view s) { return Text::trimmed(s, isBlankCharacter); }

// The "dur" parameter of the metric called "total": `total;dur=12.5, db;dur=3`.
std::optional<std::int64_t> totalDuration(std::string_view header) {
    for (const std::string& metric : Text::split(header, ",")) {
        std::vector<std::string> parts = Text::split(metric, ";");
        // The name must match in this exact case, and the first "total" metric decides: without a
        // usable duration the result is none, even if another "total" follows.
        if (parts.empty() || trimmedBlanks(parts.front()) != "total") continue;
        for (std::size_t i = 1; i < parts.size(); ++i) {
            const std::string parameter = trimmedBlanks(parts[i]);
            // Blanks may follow the equals sign but not precede it: "dur= 12.5" is read, "dur
            // =12.5" is passed over.
            if (!parameter.starts_with("dur=")) continue;
            const std::string number = trimmedBlanks(std::string_view(parameter).substr(4));
            double value = 0;
            auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
            // from_chars stops at the first character it cannot use, so the end check rejects
            // "12ms"; it also accepts "inf" and "nan", which the finite check turns away.
            if (error != std::errc() || end != number.data() + number.size() || !std::isfinite(value)) return std::nullopt;
            const double rounded = std::round(value);
            // Outside the integer range the value is nonsense; it reads as absent.
            if (std::fabs(rounded) >= 9.0e18) return std::nullopt;
            // The bound above lies below 2^63, so this cast is defined.
            return static_cast<std::int64_t>(rounded);
        }
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

EnhanceServerTiming EnhanceServerTiming::parse(const std::optional<std::string>& serverTiming,
                                               const std::optional<std::string>& cleanupEffort,
                                               const std::optional<std::string>& isolateBoot) {
    EnhanceServerTiming timing;
    if (serverTiming) timing.totalMs = totalDuration(*serverTiming);
    if (cleanupEffort) {
        std::string effort = Text::lowercased(trimmedBlanks(*cleanupEffort));
        if (effort == "low" || effort == "medium") timing.effort = std::move(effort);
    }
    if (isolateBoot) timing.isolateBootMs = Text::decimalInteger(trimmedBlanks(*isolateBoot));
    return timing;
}

} // namespace scrivet
