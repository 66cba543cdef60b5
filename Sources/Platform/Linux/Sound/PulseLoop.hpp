#pragma once
// What both players do with libpulse's threaded main loop: its lock as a lockable for std::lock_guard,
// and the client context they connect and let go under it. libpulse's headers stay in the sources.

#include <optional>
#include <string>

struct pa_context;
struct pa_threaded_mainloop;

namespace scrivet {

struct PulseLoopLock {
    pa_threaded_mainloop* loop;
    void lock();
    void unlock();
};

// A new context of the client "Velmora" on `loop`, connecting in the background to `server` (or the
// one the environment names) without spawning one; `changed` hears its states. When it cannot be made
// (nothing is answered) or refuses at once, `error` says why. Under the loop's lock.
pa_context* connectPulseContext(pa_threaded_mainloop* loop, const std::optional<std::string>& server,
                                void (*changed)(pa_context*, void*), void* data, std::string& error);

// Silences, disconnects and lets go of the context, and sets it to none. Under the loop's lock.
void dropPulseContext(pa_context*& context);

} // namespace scrivet
