#pragma once
// The pure decisions that tell a landed paste from a phantom one, from the destination field's value
// before and after the paste, and the shared record of a landing once seen.

#include "Platform/Accessibility/Accessibility.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

struct InsertionVerifier {
    enum class Verdict {
        phantom,               // the field kept its value while it kept the focus; the text never showed
        abstainedFocusMoved,   // kept its value, but another element had the focus in a sample
        abstainedFocusUnknown, // kept its value, but the focus could not be read in a sample
        abstainedLanded,       // kept its value in the samples, but the text was seen at another moment
        noCatch,               // nothing to judge, or no sign of a phantom
        changedWithoutText,    // the field changed, yet never showed the text: something else landed
    };

    // Whether the element focused at sample time is the destination.
    enum class FocusMatch { same, different, unknown };

    // A field's selected range.
    using Caret = AccessibilityTextRange;

    struct Sample {
        std::optional<std::string> value; // the field's value at sample time
        FocusMatch focus = FocusMatch::unknown;
        bool operator==(const Sample&) const = default;
    };

    // A sample of a field whose value cannot be read.
    struct OpaqueSample {
        bool noFocus = false; // the application confirmed it has no focused element
        bool sameApp = false; // the frontmost application is still the destination's
        std::optional<Caret> caret;
        FocusMatch focus = FocusMatch::unknown;
        bool operator==(const OpaqueSample&) const = default;
    };

    // Whether a post-paste value shows the inserted text that the pre-paste value did not.
    static bool pasteLanded(const std::optional<std::string>& pre, const std::vector<std::optional<std::string>>& posts,
                            std::string_view inserted);
    // The judgement over all samples of one paste.
    static Verdict verdict(const std::optional<std::string>& pre, const std::vector<Sample>& samples,
                           std::string_view inserted, bool landingSeen);

    // Runs of white space and line breaks become one space; leading and trailing ones go. A character
    // counts by its first scalar, so a space carrying a combining mark is white space too. In NFC, so
    // that canonically equivalent texts compare equal.
    static std::string normalized(std::string_view text);
};

std::string_view toRaw(InsertionVerifier::Verdict verdict);

// Whether the inserted text has been seen in the field, shared by the paste check and the edit
// observation of one paste. Both run on the main thread.
class LandingEvidence {
public:
    LandingEvidence(std::optional<std::string> pre, std::string inserted)
        : pre(std::move(pre)), inserted(std::move(inserted)) {}

    bool seen = false;
    const std::optional<std::string> pre; // the field's value before the paste
    const std::string inserted;           // the text that was pasted
};

} // namespace scrivet
