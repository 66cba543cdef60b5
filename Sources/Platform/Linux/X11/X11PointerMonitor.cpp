#include "Platform/Linux/X11/X11PointerMonitor.hpp"

#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <thread>

namespace scrivet {

namespace {

const Log& pointerLog() {
    static const Log instance("com.scrivet.mac", "pointer");
    return instance;
}

// A connection to `display` (DISPLAY when empty) and the root window of its screen, 0 without one.
xcb_connection_t* connectToScreen(const std::string& display, std::uint32_t& root) {
    int screenNumber = 0;
    auto* connection = xcb_connect(display.empty() ? nullptr : display.c_str(), &screenNumber);
    root = 0;
    if (xcb_connection_has_error(connection)) return connection;
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem > 0) root = screens.data->root;
    return connection;
}

} // namespace

// A connection of its own on which raw motion events are selected while the polls rest, and a thread
// that sleeps on it without a time-out. Armed, the first raw motion calls `onMotion` once, on that
// thread; disarmed, the server sends none.
struct X11PointerMonitor::MotionWatch {
    xcb_connection_t* conn = nullptr;
    std::uint32_t root = 0;
    std::uint8_t xinputOpcode = 0;
    std::array<int, 2> wakePipe{-1, -1};
    std::thread thread;
    std::atomic<bool> stopping{false};
    std::atomic<bool> armed{false};
    std::atomic<bool> broken{false}; // the connection failed: no motion will ever be told
    std::function<void()> onMotion;

    // None when the display has no XInput 2.
    static std::unique_ptr<MotionWatch> open(const std::string& display, std::function<void()> onMotion) {
        auto watch = std::make_unique<MotionWatch>();
        watch->onMotion = std::move(onMotion);
        return watch->setUp(display) ? std::move(watch) : nullptr;
    }

    ~MotionWatch() {
        if (thread.joinable()) {
            stopping = true;
            const char byte = 1;
            [[maybe_unused]] const auto written = ::write(wakePipe[1], &byte, 1);
            thread.join();
        }
        for (const int fd : wakePipe)
            if (fd >= 0) ::close(fd);
        if (conn) xcb_disconnect(conn);
    }

    bool setUp(const std::string& display) {
        conn = connectToScreen(display, root);
        if (root == 0) return false;
        const auto* ext = xcb_get_extension_data(conn, &xcb_input_id);
        if (!ext || !ext->present) return false;
        xinputOpcode = ext->major_opcode;
        auto* reply = xcb_input_xi_query_version_reply(conn, xcb_input_xi_query_version(conn, 2, 2), nullptr);
        const bool xinput2 = reply && reply->major_version >= 2;
        std::free(reply);
        if (!xinput2 || ::pipe2(wakePipe.data(), O_CLOEXEC | O_NONBLOCK) != 0) return false;
        thread = std::thread([this] { run(); });
        return true;
    }

    void select(std::uint32_t events) {
        struct {
            xcb_input_event_mask_t head;
            std::uint32_t mask;
        } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, events};
        xcb_input_xi_select_events(conn, root, 1, &mask.head);
    }

    // Returns once the server sends raw motion: a move after it is not missed.
    void arm() {
        armed = true;
        select(XCB_INPUT_XI_EVENT_MASK_RAW_MOTION);
        std::free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
    }

    void disarm() {
        armed = false;
        select(0);
        xcb_flush(conn);
    }

    void run() {
        pthread_setname_np(pthread_self(), "scrivet-pointer");
        pollfd fds[2] = {{xcb_get_file_descriptor(conn), POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
        while (!stopping) {
            bool moved = false;
            while (auto* event = xcb_poll_for_event(conn)) {
                const auto& ge = *reinterpret_cast<const xcb_ge_generic_event_t*>(event);
                if ((event->response_type & 0x7f) == XCB_GE_GENERIC && ge.extension == xinputOpcode &&
                    ge.event_type == XCB_INPUT_RAW_MOTION)
                    moved = true;
                std::free(event);
            }
            // Motion that was on its way when the watch was disarmed is dropped here.
            if (moved && armed.exchange(false)) onMotion();
            if (xcb_connection_has_error(conn) || (::poll(fds, 2, -1) < 0 && errno != EINTR)) {
                // Without the watch the polls must not rest: a watch armed now wakes them for good.
                broken = true;
                if (armed.exchange(false)) onMotion();
                return;
            }
            if (fds[1].revents & POLLIN) {
                char buffer[64];
                while (::read(wakePipe[0], buffer, sizeof buffer) > 0) {}
            }
        }
    }
};

X11PointerMonitor::X11PointerMonitor(Clock& clock, MainQueue& mainQueue, const char* display)
    : clock_(clock), mainQueue_(mainQueue), display_(display ? display : "") {
    connection_ = connectToScreen(display_, root_);
}

X11PointerMonitor::~X11PointerMonitor() {
    stop();
    motion_.reset(); // joins its thread: nothing posts after this
    if (connection_) xcb_disconnect(connection_);
}

void X11PointerMonitor::start(std::function<void(PointerLocation)> onMove) {
    sequence_.assertOnSequence("X11PointerMonitor::start");
    onMove_ = std::move(onMove);
    if (isRunning()) return;
    last_.reset();
    startPolling();
}

void X11PointerMonitor::stop() {
    sequence_.assertOnSequence("X11PointerMonitor::stop");
    if (timer_) timer_->cancel();
    timer_.reset();
    if (resting_) motion_->disarm();
    resting_ = false;
    onMove_ = nullptr;
}

void X11PointerMonitor::startPolling() {
    stillPolls_ = 0;
    timer_ = clock_.schedule(interval, interval, mainQueue_, [this] { poll(); });
}

std::optional<PointerLocation> X11PointerMonitor::query() {
    if (root_ == 0 || xcb_connection_has_error(connection_)) return std::nullopt;
    const auto cookie = xcb_query_pointer(connection_, root_);
    const std::unique_ptr<xcb_query_pointer_reply_t, decltype(&std::free)> reply(
        xcb_query_pointer_reply(connection_, cookie, nullptr), &std::free);
    if (!reply) return std::nullopt;
    // On another screen of the display the pointer has no place on ours.
    if (!reply->same_screen) return std::nullopt;
    return PointerLocation{double(reply->root_x), double(reply->root_y)};
}

void X11PointerMonitor::poll() {
    const auto location = query();
    if (!location) {
        if (!failureLogged_) {
            failureLogged_ = true;
            pointerLog().error("the X server does not tell where the pointer is; the command bar cannot follow it");
        }
        return;
    }
    if (location == last_) {
        if (stillPolls_ < stillPollsBeforeRest && ++stillPolls_ == stillPollsBeforeRest) rest();
        return;
    }
    stillPolls_ = 0;
    last_ = location;
    if (onMove_) onMove_(*location);
}

void X11PointerMonitor::rest() {
    if (motionUnavailable_) return;
    if (!motion_) {
        motion_ = MotionWatch::open(display_, [&queue = mainQueue_, weak = weak_.weak()] {
            queue.post([weak] {
                if (auto* self = weak.get()) self->resume();
            });
        });
    }
    if (!motion_ || motion_->broken) {
        motionUnavailable_ = true;
        pointerLog().info("no raw pointer motion from the X server; the pointer is polled while the bar shows");
        return;
    }
    timer_->cancel();
    timer_.reset();
    resting_ = true;
    motion_->arm();
    // A move between the last poll and the selection sent no event: one more look.
    if (const auto now = query(); now && now != last_) resume();
}

void X11PointerMonitor::resume() {
    sequence_.assertOnSequence("X11PointerMonitor::resume");
    if (!resting_) return;
    resting_ = false;
    motion_->disarm();
    startPolling();
}

} // namespace scrivet
