#pragma once
// The pointer seam on X11: while running it asks the server where the pointer is (QueryPointer on the
// root window of a connection of its own) at display rate, on the injected clock, and tells the moves.
// Nothing is asked while it is stopped, so an idle desktop costs nothing. xcb stays in the source.

#include "Platform/Pointer/PointerMonitor.hpp"

#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/SequenceChecker.hpp"

#include <memory>
#include <optional>

struct xcb_connection_t;

namespace scrivet {

class MainQueue;

// Main thread only (the polls are delivered to the main queue).
class X11PointerMonitor final : public PointerMonitor {
public:
    static constexpr Duration interval = std::chrono::nanoseconds(1'000'000'000 / 60);

    // Connects to the display that DISPLAY names (or `display`). Without one (or once the server stops
    // answering) nothing is told, and the first poll that finds it so logs it, once.
    X11PointerMonitor(Clock& clock, MainQueue& mainQueue, const char* display = nullptr);
    ~X11PointerMonitor() override;
    X11PointerMonitor(const X11PointerMonitor&) = delete;
    X11PointerMonitor& operator=(const X11PointerMonitor&) = delete;

    void start(std::function<void(PointerLocation)> onMove) override;
    void stop() override;
    bool isRunning() const override { return timer_ != nullptr; }

    // One question to the server now; none when it cannot answer.
    std::optional<PointerLocation> query();

private:
    void poll();

    Clock& clock_;
    MainQueue& mainQueue_;
    xcb_connection_t* connection_ = nullptr;
    std::uint32_t root_ = 0;
    std::function<void(PointerLocation)> onMove_;
    std::unique_ptr<Clock::Timer> timer_;
    std::optional<PointerLocation> last_;
    bool failureLogged_ = false;
    SequenceChecker sequence_;
};

} // namespace scrivet
