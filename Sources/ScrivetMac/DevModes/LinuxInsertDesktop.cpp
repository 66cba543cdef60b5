/*
 * Sets up an X11 insertion and runs two event sources on one thread. The constructor checks the
 * display, makes a Qt application when the process has none, and then the insertion, which is
 * given the main queue. After that, `runEvents` alternates between Qt's events and the queue's
 * work until the clock reaches the end time.
 */
#include "ScrivetMac/DevModes/LinuxInsertDesktop.hpp"

#include "Platform/Linux/Display/X11Connection.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"
#include "ScrivetMac/Insertion/Linux/DesktopInsertion.hpp"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace scrivet {
namespace {

class LinuxInsertDesktop final : public InsertDesktop {
public:
    explicit LinuxInsertDesktop(Clock& clock) : clock_(clock) {
        // Qt ends the process when its platform cannot start: look at the display first.
        if (!X11Connection::open()) {
            const char* display = std::getenv("DISPLAY");
            throw std::runtime_error(display && *display ? "cannot open the X display " + std::string(display)
                                                         : std::string("DISPLAY is not set: --insert types into an "
                                                                       "application of an X11 desktop"));
        }
        if (!QCoreApplication::instance()) {
            // The keys go through XTest, so the clipboard must be the X server's too.
            static int argc = 3;
            // Static because QGuiApplication keeps using argc and argv for as long as it lives.
            static char name[] = "scrivet", platform[] = "-platform", xcb[] = "xcb";
            static char* argv[] = {name, platform, xcb, nullptr};
            app_ = std::make_unique<QGuiApplication>(argc, argv);
        }
        insertion_ = std::make_unique<DesktopInsertion>(clock_, mainQueue_, clock_);
    }
    ~LinuxInsertDesktop() override {
        insertion_.reset();
        // Member order alone would destroy the queue before the application; this way the
        // application goes while the queue still exists.
        app_.reset();
    }

    TextInserter& inserter() override { return insertion_->inserter(); }
    Accessibility& accessibility() override { return insertion_->accessibility(); }

    void runEvents(Duration duration) override {
        // Qt waits for its own events only: a tick lets the main queue's work in.
        QTimer tick;
        // The 5 ms tick also bounds the wait for the end time: without it, a desktop with no
        // events could block in processEvents well past `end`.
        tick.start(5);
        const auto end = clock_.uptimeNanos() + static_cast<std::uint64_t>(
                                                      std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count());
        // One pass runs even for a zero duration, and the end is checked between passes, so a slow
        // handler can make the call last longer than asked.
        do {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            mainQueue_.runUntilIdle();
        } while (clock_.uptimeNanos() < end);
    }

private:
    Clock& clock_;
    std::unique_ptr<QGuiApplication> app_;
    RunLoop mainQueue_;
    std::unique_ptr<DesktopInsertion> insertion_;
};

} // namespace

std::unique_ptr<InsertDesktop> makeLinuxInsertDesktop(Clock& clock) {
    return std::make_unique<LinuxInsertDesktop>(clock);
}

} // namespace scrivet
