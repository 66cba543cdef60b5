#pragma once
// The developer mode "--insert TEXT": puts a text into the application that has the keyboard focus
// the way a take's result is inserted, reads the focused field back and prints one line saying how
// the insertion went and whether the text landed.

#include "ScrivetCore/Support/Date.hpp"
#include "ScrivetMac/DevModes/ModeContext.hpp"
#include "ScrivetMac/Insertion/TextInserter.hpp"

#include <string>
#include <string_view>

namespace scrivet {

class Accessibility;

// The desktop the insert mode works on: the inserter, the accessibility seam it reads back through,
// and the main thread's events.
//
// Thread safety: the main thread only.
class InsertDesktop {
public:
    virtual ~InsertDesktop();
    virtual TextInserter& inserter() = 0;
    virtual Accessibility& accessibility() = 0;
    // Runs the main thread's events for `duration`: on this desktop the pasting application fetches
    // the text from our process, and the inserter's clipboard restore fires on the main queue.
    virtual void runEvents(Duration duration) = 0;
};

namespace InsertRunner {

inline constexpr std::string_view usageArguments = "--insert \"text\"";
// The pauses around the insertion: before it, before the read-back, and after the result line (the
// clipboard restore of a paste the target fetched at once, 0.35 s after it, falls inside it; a later
// one is waited for up to the inserter's bound).
inline constexpr Duration settleBefore = std::chrono::milliseconds(400);
inline constexpr Duration settleAfter = std::chrono::milliseconds(300);
inline constexpr Duration restoreWindow = std::chrono::milliseconds(600);
// Characters of the read-back value on the result line.
inline constexpr std::size_t readbackShown = 120;

// "paste", "clipboard", "needs_accessibility", "secure_input_refused", "failed".
std::string_view resultName(TextInserter::Result result);
// "result=<name> landed=<true|false> readback=<the first 120 characters of the read-back value>".
std::string resultLine(TextInserter::Result result, bool landed, std::string_view readback);
// The value of the element that has the keyboard focus, when it is readable as text.
std::optional<std::string> focusedValue(Accessibility& accessibility);

// Runs the mode and returns the process's exit status: 1 when nothing was inserted (an empty text)
// or the desktop cannot be reached, 2 without a text, 0 otherwise (the line tells what happened).
int run(const ModeContext& context);

} // namespace InsertRunner
} // namespace scrivet
