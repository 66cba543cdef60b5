#pragma once
// The process-wide objects of a desktop test over the Linux insertion seams: the Qt application, the
// main queue, the clock that bounds accessibility calls and DesktopInsertion, made once per test
// program. None without DISPLAY: such tests skip (they run inside Scripts/desktop-session).

#include "ScrivetMac/Insertion/Linux/DesktopInsertion.hpp"

#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <type_traits>

namespace scrivet::testing {

class DesktopInsertionProcess {
public:
    // `clock` times the clipboard restore.
    static std::unique_ptr<DesktopInsertionProcess> make(Clock& clock) {
        if (!std::getenv("DISPLAY")) return nullptr;
        return std::unique_ptr<DesktopInsertionProcess>(new DesktopInsertionProcess(clock));
    }
    // Why a desktop test cannot run in this session; empty when it can.
    static std::string skipReason(const DesktopInsertionProcess* process) {
        if (!process) return "DISPLAY is unset: the desktop tests run inside Scripts/desktop-session";
        if (!process->insertion.isAccessibilityAvailable()) return "no accessibility bus on this session";
        return {};
    }

    QGuiApplication app;
    SystemClock atspiClock;
    RunLoop mainQueue;
    DesktopInsertion insertion;

private:
    explicit DesktopInsertionProcess(Clock& clock) : app(argc_, argv_), insertion(clock, mainQueue, atspiClock) {}

    static inline int argc_ = 1;
    static inline char name_[] = "scrivet-desktop-tests";
    static inline char* argv_[] = {name_, nullptr};
};

// The base of a desktop test suite: the process made once for the suite, on `SuiteClock` (a manual
// clock starts at an uptime that is not zero, as after a boot); every test skips without it.
template <class SuiteClock>
class DesktopInsertionSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        clock = new SuiteClock;
        if constexpr (std::is_same_v<SuiteClock, ManualClock>) clock->advance(std::chrono::seconds(1));
        desktop = DesktopInsertionProcess::make(*clock).release();
        if (!desktop) return;
        mainQueue = &desktop->mainQueue;
        insertion = &desktop->insertion;
    }
    static void TearDownTestSuite() {
        delete desktop;
        desktop = nullptr;
        insertion = nullptr;
        mainQueue = nullptr;
        delete clock;
        clock = nullptr;
    }
    void SetUp() override {
        if (const auto reason = DesktopInsertionProcess::skipReason(desktop); !reason.empty()) GTEST_SKIP() << reason;
    }

    static inline SuiteClock* clock = nullptr;
    static inline DesktopInsertionProcess* desktop = nullptr;
    static inline RunLoop* mainQueue = nullptr;
    static inline DesktopInsertion* insertion = nullptr;
};

} // namespace scrivet::testing
