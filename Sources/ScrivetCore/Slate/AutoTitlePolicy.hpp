#pragma once
// When an untitled note gets a title from the title function, how much text the request carries and
// how the answer is cleaned (AutoTitlePolicy); and which empty notes may be thrown away again
// (SlateHygiene). Counts are in user-perceived characters.

#include "ScrivetCore/Support/Date.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace scrivet {

struct AutoTitlePolicy {
    // Quiet time after the last edit before a title is requested.
    static constexpr double quiesceSeconds = 90;
    // Least time between two title generations of one note.
    static constexpr double minIntervalSeconds = 120;
    // Fewest characters of text worth a title request.
    static constexpr std::size_t minTextChars = 12;
    // Most characters of text one title request carries.
    static constexpr std::size_t maxTextChars = 12000;

    // Whether an automatic title may replace the note's title: it is blank, or it came from the titler.
    static bool isEligible(std::string_view title, std::string_view titleSource);
    // When the title request is due: 90 s after the last edit, and not within 120 s of the last one.
    static Date fireDate(Date lastEditAt, std::optional<Date> lastRegenAt);
    // The returned title cleaned: first line with text, no heading marks, no wrapping quotes, no
    // trailing ".:;,", white space collapsed, at most 64 characters cut at a word. May be empty.
    static std::string sanitize(std::string_view raw);
};

struct SlateHygiene {
    // Age after which the sweep removes a discardable blank note.
    static constexpr double sweepAgeSeconds = 86400;

    // Whether the note is an empty manual note that nothing else holds on to.
    static bool isDiscardableBlank(std::string_view title, std::string_view text, std::string_view origin, bool pinned,
                                   bool archived, bool hasCollection);
};

} // namespace scrivet
