#pragma once
// The pointer seam on X11: while running it asks the server where the pointer is (QueryPointer on the
// root window of a connection of its own) at display rate, on the injected clock, and tells the moves.
// A pointer that stays still for half a second lets the polls rest: the monitor then waits, on a
// thread of its own that sleeps without a time-out, for the first raw motion event of XInput 2 and
// polls again from there. Nothing is asked while it is stopped, and a still pointer costs nothing
// either. xcb stays in the source.

#include "Platform/Pointer/PointerMonitor.hpp"

#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/SequenceChecker.hpp"
#include "ScrivetCore/Support/WeakFactory.hpp"

#include <memory>
#include <optional>
#include <string>

struct xcb_connection_t;

namespace scrivet {

class MainQueue;

// Main thread only (the polls and the wake after a rest are delivered to the main queue).
class X11PointerMonitor final : public PointerMonitor {
public:
    static constexpr Duration interval = std::chrono::nanoseconds(1'000'000'000 / 60);
    // Polls that find the pointer where it was before the monitor rests.
    static constexpr int stillPollsBeforeRest = 30;

    // Connects to the display that DISPLAY names (or `display`). Without one (or once the server stops
    // answering) nothing is told, and the first poll that finds it so logs it, once. A server without
    // XInput 2 sends no raw motion: the polls then never rest.
    X11PointerMonitor(Clock& clock, MainQueue& mainQueue, const char* display = nullptr);
    ~X11PointerMonitor() override;
    X11PointerMonitor(const X11PointerMonitor&) = delete;
    X11PointerMonitor& operator=(const X11PointerMonitor&) = delete;

    void start(std::function<void(PointerLocation)> onMove) override;
    void stop() override;
    bool isRunning() const override { return timer_ != nullptr || resting_; }
    // Running, with the polls at rest until the pointer moves.
    bool isResting() const { return resting_; }

    // One question to the server now; none when it cannot answer.
    std::optional<PointerLocation> query();

private:
    struct MotionWatch; // the second connection, its raw motion events and the thread that waits on them
    void poll();
    void rest();
    void resume();
    void startPolling();

    Clock& clock_;
    MainQueue& mainQueue_;
    std::string display_;
    xcb_connection_t* connection_ = nullptr;
    std::uint32_t root_ = 0;
    std::function<void(PointerLocation)> onMove_;
    std::unique_ptr<Clock::Timer> timer_;
    std::optional<PointerLocation> last_;
    int stillPolls_ = 0;
    bool resting_ = false;
    bool failureLogged_ = false;
    std::unique_ptr<MotionWatch> motion_; // made at the first rest; null when the server has no raw motion
    bool motionUnavailable_ = false;
    SequenceChecker sequence_;
    WeakFactory<X11PointerMonitor> weak_{this}; // last
};

} // namespace scrivet
