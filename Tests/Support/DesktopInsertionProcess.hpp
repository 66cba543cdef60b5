#pragma once
// The process-wide pieces of a desktop test over the Linux insertion seams: the Qt application, the
// main queue, the clock that bounds accessibility calls and DesktopInsertion, made once per test
// program. None without DISPLAY: such tests skip (they run inside Scripts/desktop-session).

#include "ScrivetMac/Insertion/Linux/DesktopInsertion.hpp"

#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <QGuiApplication>

#include <cstdlib>
#include <memory>
#include <string>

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

} // namespace scrivet::testing
