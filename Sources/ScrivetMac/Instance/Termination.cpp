/*
 * Runs the quitting steps one after another, each inside a wrapper that logs whatever it throws,
 * so control reaches the next step regardless. Absent targets are skipped without a log line.
 */
#include "ScrivetMac/Instance/Termination.hpp"

#include "Platform/Instance/InstanceBus.hpp"
#include "ScrivetCore/Support/Log.hpp"

#include <exception>
#include <string_view>
#include <utility>

namespace scrivet {

TerminationController::~TerminationController() = default;
TerminationSlate::~TerminationSlate() = default;

namespace {

template <typename Step>
void runStep(std::string_view name, Step&& step) {
    try {
        step();
    } catch (...) {
        Log("com.scrivet.mac", "termination")
            .error("event=termination_step_failed " + Log::kv("step", name) + " " +
                   Log::kv("error", Log::describe(std::current_exception())));
    }
}

} // namespace

TerminationSequence::TerminationSequence(TerminationTargets targets) : targets_(std::move(targets)) {}

bool TerminationSequence::run() {
    if (ran_) return false;
    // Set before the first step, so a call that comes in while the steps run also returns false.
    ran_ = true;
    if (targets_.instance != nullptr) runStep("instance", [&] { targets_.instance->markTerminating(); });
    if (targets_.controller != nullptr) runStep("controller", [&] { targets_.controller->prepareForTermination(); });
    if (targets_.cancelPathMonitor) runStep("path-monitor", [&] { targets_.cancelPathMonitor(); });
    if (auto* slate = targets_.slate; slate != nullptr) {
        // The discard comes before the save and is a step of its own: hasPendingSave() is asked
        // after the blank has been dealt with, and still asked when the discard throws.
        runStep("slate-blank-note", [&] {
            if (const auto id = slate->activeNoteID()) slate->discardIfUntouchedBlank(*id);
        });
        runStep("slate-save", [&] {
            if (slate->hasPendingSave()) slate->save();
        });
    }
    return true;
}

} // namespace scrivet
