#pragma once
// One reading of a watched field after an insertion, and the rule that lengthens the watch while
// the user edits.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace scrivet {

struct EditReading {
    bool anchored = false; // the inserted text is still recognisably at the end of the value
    bool landed = false;   // the value's tail ends with the inserted text unchanged
    bool changed = false;  // the value differs from the previous reading

    // Characters the user may type after the inserted text that the tail still covers.
    static constexpr std::size_t tailAllowance = 40;
    // The last (inserted length + `tailAllowance`) characters of `value`; all of a shorter value.
    static std::string tail(std::string_view value, std::string_view insertedText);

    // Looks at the value's last (inserted length + 40) characters only.
    static EditReading classify(std::string_view value, std::string_view insertedText,
                                const std::optional<std::string_view>& lastValue);

    bool operator==(const EditReading&) const = default;
};

namespace EditObservationDeadline {

// The deadline after an edit at `now` (seconds on one clock): at least `extendBy` ahead, never
// earlier than `currentDeadline` and never past `startedAt` + `maxWindow`.
double afterEdit(double startedAt, double currentDeadline, double now, double extendBy, double maxWindow);

} // namespace EditObservationDeadline

} // namespace scrivet
