#pragma once
// The application's one answer to "which permissions does it hold", for the settings page's rows, the
// overview's card, onboarding, the menu and the status file: the microphone (the sound server
// answers), the accessibility trust (XInput 2.2 and XTest present, the accessibility bus answering)
// and on-device speech recognition (its model installed). Nothing here asks the user: there is no
// prompt on this desktop.
//
// The reads are cached: callers on the main thread get the last answers at once. The first answers are
// read while the probe is built (at launch, before any window); resample() reads again on the worker,
// so no read ever holds the main thread, and hands the answers back to the main queue, where the
// observers hear them when one changed.
//
// Thread safety: main thread only, except the reads, which run on the worker.

#include "ScrivetCore/Support/SequenceChecker.hpp"
#include "ScrivetCore/Support/WeakFactory.hpp"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>

namespace scrivet {

class MainQueue;
class WorkQueue;

struct PermissionStates {
    bool microphone = false;
    bool accessibility = false;
    bool speechRecognition = false;
    bool operator==(const PermissionStates&) const = default;
};

// How each state is read; each read returns within its own bound and may run on any thread.
struct PermissionReads {
    std::function<bool()> microphone;
    std::function<bool()> accessibility;
    std::function<bool()> speechRecognition;

    PermissionStates read() const;
};

class PermissionProbe {
public:
    PermissionProbe(PermissionReads reads, std::shared_ptr<WorkQueue> worker, MainQueue& mainQueue);
    ~PermissionProbe();
    PermissionProbe(const PermissionProbe&) = delete;
    PermissionProbe& operator=(const PermissionProbe&) = delete;

    const PermissionStates& states() const { return states_; }

    // Reads again on the worker. One read at a time: a resample asked while one runs reads once more
    // after it, so the last answer is never older than the last ask.
    void resample();

    // Observers run on the main queue after a resample that changed a state.
    std::size_t addObserver(std::function<void()> observer);
    void removeObserver(std::size_t id);

private:
    void landed(PermissionStates states);
    void start();

    std::shared_ptr<const PermissionReads> reads_;
    std::shared_ptr<WorkQueue> worker_;
    MainQueue& mainQueue_;
    PermissionStates states_;
    bool reading_ = false;
    bool again_ = false;
    std::map<std::size_t, std::function<void()>> observers_;
    std::size_t lastObserver_ = 0;
    SequenceChecker sequence_;
    WeakFactory<PermissionProbe> weak_; // last
};

} // namespace scrivet
