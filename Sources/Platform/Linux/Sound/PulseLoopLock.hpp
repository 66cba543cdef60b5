#pragma once
// A libpulse threaded main loop's lock as a lockable, for std::lock_guard.

struct pa_threaded_mainloop;

namespace scrivet {

struct PulseLoopLock {
    pa_threaded_mainloop* loop;
    void lock();
    void unlock();
};

} // namespace scrivet
