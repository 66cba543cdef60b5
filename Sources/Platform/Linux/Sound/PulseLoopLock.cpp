/*
 * Takes and gives back the lock that libpulse's thread holds while it runs callbacks.
 */
#include "Platform/Linux/Sound/PulseLoopLock.hpp"

#include <pulse/thread-mainloop.h>

namespace scrivet {

void PulseLoopLock::lock() { pa_threaded_mainloop_lock(loop); }
void PulseLoopLock::unlock() { pa_threaded_mainloop_unlock(loop); }

} // namespace scrivet
