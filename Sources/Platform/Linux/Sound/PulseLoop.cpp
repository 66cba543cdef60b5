/*
 * Gives the sound players their lock on a libpulse loop and one way to make and drop a context;
 * the caller holds that lock for both.
 */
#include "Platform/Linux/Sound/PulseLoop.hpp"

#include <pulse/pulseaudio.h>

namespace scrivet {

void PulseLoopLock::lock() { pa_threaded_mainloop_lock(loop); }
void PulseLoopLock::unlock() { pa_threaded_mainloop_unlock(loop); }

pa_context* connectPulseContext(pa_threaded_mainloop* loop, const std::optional<std::string>& server,
                                void (*changed)(pa_context*, void*), void* data, std::string& error) {
    pa_context* context = pa_context_new(pa_threaded_mainloop_get_api(loop), "Velmora");
    if (context == nullptr) {
        error = "no context";
        return nullptr;
    }
    pa_context_set_state_callback(context, changed, data);
    // A server that refuses at once fails here, having told `changed` already.
    if (pa_context_connect(context, server ? server->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        error = pa_strerror(pa_context_errno(context));
    // After an immediate refusal the context is still returned, so the caller owns it and has to
    // drop it.
    return context;
}

void dropPulseContext(pa_context*& context) {
    if (context == nullptr) return;
    // Without this, the disconnect would report its own end to the owner.
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    context = nullptr;
}

} // namespace scrivet
