/*
 * Judges a field reading by its tail, and moves the observation deadline as edits arrive.
 */
#include "ScrivetCore/Learning/EditReading.hpp"

#include "ScrivetCore/Learning/LearningEngine.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>

namespace scrivet {

std::string EditReading::tail(std::string_view value, std::string_view insertedText) {
    return Text::graphemeSuffix(value, Text::graphemeCount(insertedText) + tailAllowance);
}

EditReading EditReading::classify(std::string_view value, std::string_view insertedText,
                                  const std::optional<std::string_view>& lastValue) {
    const auto inserted = Text::trimmedView(insertedText);
    const auto tail = EditReading::tail(value, insertedText);
    EditReading reading;
    reading.anchored = LearningEngine::sharesAnchor(inserted, tail);
    // The tail is trimmed like the insertion, so a trailing space does not hide it; the empty
    // check is needed because every text ends with an empty one.
    reading.landed = reading.anchored && !inserted.empty() && Text::endsWith(Text::trimmedView(tail), inserted);
    reading.changed = lastValue && *lastValue != value;
    return reading;
}

double EditObservationDeadline::afterEdit(double startedAt, double currentDeadline, double now, double extendBy,
                                          double maxWindow) {
    const double cap = startedAt + maxWindow;
    if (!(now < cap)) return cap;
    // With a start at 0, a window of 60, an extension of 10 and a deadline of 25, an edit at 20
    // gives 30 and one at 55 gives 60.
    return std::min(cap, std::max(currentDeadline, now + extendBy));
}

} // namespace scrivet
