/*
 * Drives one insertion from the command line to the exit status. `run` takes the text, gets the
 * desktop from the context's factory, and puts stretches of the desktop's events before and after
 * the insertion, because the paste and the clipboard restore need them to make progress. The
 * result line is flushed before the clipboard waits, so a reader has it while the process still
 * lingers.
 */
#include "ScrivetMac/DevModes/InsertRunner.hpp"

#include "Platform/Accessibility/Accessibility.hpp"
#include "ScrivetCore/Support/Text.hpp"
#include "ScrivetMac/DevModes/ModeErrors.hpp"

#include <ostream>
#include <stdexcept>

namespace scrivet {

InsertDesktop::~InsertDesktop() = default;

namespace InsertRunner {

std::string_view resultName(TextInserter::Result result) {
    switch (result) {
    case TextInserter::Result::insertedViaPaste: return "paste";
    case TextInserter::Result::leftOnClipboard: return "clipboard";
    case TextInserter::Result::needsAccessibility: return "needs_accessibility";
    case TextInserter::Result::refusedSecureInput: return "secure_input_refused";
    case TextInserter::Result::failed: return "failed";
    }
    return "failed";
}

std::string resultLine(TextInserter::Result result, bool landed, std::string_view readback) {
    return "result=" + std::string(resultName(result)) + " landed=" + (landed ? "true" : "false") +
           " readback=" + Text::graphemePrefix(readback, readbackShown);
}

std::optional<std::string> focusedValue(Accessibility& accessibility) {
    const FocusedElementResult focused = accessibility.focusedElement(Accessibility::defaultTimeout);
    if (!focused.element) return std::nullopt;
    return accessibility.stringAttribute(*focused.element, AccessibilityAttribute::value, Accessibility::defaultTimeout);
}

int run(const ModeContext& context) {
    // Just a missing operand is refused here; an empty one passes and goes on to the inserter.
    const auto text = CommandLine::valueAfter(context.args, "--insert");
    if (!text) {
        *context.err << context.usage(usageArguments) << '\n';
        return ExitStatus::usage;
    }
    std::unique_ptr<InsertDesktop> desktop;
    try {
        if (context.makeInsertDesktop) desktop = context.makeInsertDesktop();
        // Thrown inside the try so that an absent factory, a null desktop and a factory that
        // throws all end in the same error line and status 1.
        if (!desktop) throw std::runtime_error("no desktop to insert into");
    } catch (...) {
        return ModeErrors::fail(context, "", std::current_exception(), ExitStatus::failure);
    }

    desktop->runEvents(settleBefore);
    const TextInserter::Result result = desktop->inserter().insert(*text).first;
    desktop->runEvents(settleAfter);
    // No focused element and an unreadable value both become an empty read-back, so landed=false
    // means "not seen", not "proven absent".
    const std::string readback = focusedValue(desktop->accessibility()).value_or("");
    // An empty text is in every value, yet nothing of it landed.
    const bool landed = !text->empty() && readback.find(*text) != std::string::npos;
    *context.out << resultLine(result, landed, readback) << '\n' << std::flush;
    desktop->runEvents(restoreWindow);
    // A target that has not fetched the text yet may still: the user's clipboard comes back once it
    // has, or at the inserter's bound, and only while this process runs.
    for (Duration waited{}; desktop->inserter().restorePending() && waited < TextInserter::restoreBound;
         waited += TextInserter::restoreLookInterval)
        desktop->runEvents(TextInserter::restoreLookInterval);
    // A text left on the clipboard, missing accessibility and a secure-input refusal also exit
    // with 0: a script must read the result line to tell them from a paste.
    return result == TextInserter::Result::failed ? ExitStatus::failure : ExitStatus::success;
}

} // namespace InsertRunner
} // namespace scrivet
