#pragma once
// What the application does when it quits, once, whichever way the quit came (the menu, SIGTERM,
// SIGINT, the session ending).

#include <functional>
#include <optional>
#include <string>

namespace scrivet {

class InstanceBus;

// The take controller as termination sees it.
class TerminationController {
public:
    virtual ~TerminationController();
    // Stops the take in progress, if any, and hands it to durable recovery.
    virtual void prepareForTermination() = 0;
};

// The Slate store as termination sees it.
class TerminationSlate {
public:
    virtual ~TerminationSlate();
    virtual std::optional<std::string> activeNoteID() const = 0;
    virtual void discardIfUntouchedBlank(const std::string& noteID) = 0;
    // Whether a debounced save waits.
    virtual bool hasPendingSave() const = 0;
    virtual void save() = 0;
};

// The objects the sequence reaches; each may be absent (null or empty).
struct TerminationTargets {
    InstanceBus* instance = nullptr;
    TerminationController* controller = nullptr;
    std::function<void()> cancelPathMonitor; // empty when no path monitor runs
    TerminationSlate* slate = nullptr;
};

// Runs, in this order: mark the instance terminating (a relaunch of the same executable then waits for
// the steps below to finish), prepare the controller, cancel the path monitor, discard the active note
// when it is an untouched blank, write a pending Slate save. A step that throws is logged and the
// later steps still run, so a failing take hand-over never costs the user's notes.
//
// Thread safety: main thread only.
class TerminationSequence {
public:
    explicit TerminationSequence(TerminationTargets targets);
    // Runs the steps the first time; later calls do nothing and return false.
    bool run();
    bool hasRun() const { return ran_; }

private:
    TerminationTargets targets_;
    bool ran_ = false;
};

} // namespace scrivet
