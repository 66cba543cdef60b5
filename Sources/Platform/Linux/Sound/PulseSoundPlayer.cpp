/*
 * Plays short synthesized sounds, one libpulse stream per request, and drops requests when no
 * server can be reached. play() scales the samples and, under the loop's lock, either starts a
 * stream at once or queues the request and connects if no connection is under way.
 * contextChanged() empties the queue into start() when the context is ready; streamChanged() then
 * writes, drains and disconnects, and finish() frees the record. Callbacks from the loop's thread
 * run with its lock already held, so the Core members they call take no lock themselves.
 */
#include "Platform/Linux/Sound/PulseSoundPlayer.hpp"

#include "Platform/Linux/Sound/FeedbackSounds.hpp"
#include "Platform/Linux/Sound/PulseLoop.hpp"

#include "ScrivetCore/Support/Log.hpp"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace scrivet {

namespace {

const Log& soundLog() {
    static const Log log("com.scrivet.mac", "sound");
    return log;
}

} // namespace

struct PulseSoundPlayer::Core {
    // A sound asked for, scaled by its volume.
    struct Request {
        std::string name;
        std::vector<float> samples;
    };
    // A stream of one sound; its samples are kept until the stream is ready to take them.
    struct Playback {
        Core* core;
        pa_stream* stream;
        std::vector<float> samples;
    };

    std::optional<std::string> server;
    // The transparent comparison lets play() look up a string_view without building a string;
    // being fixed, the map is read outside the lock.
    std::map<std::string, std::vector<float>, std::less<>> sounds; // fixed after construction
    pa_threaded_mainloop* loop = nullptr;
    // Touched under the loop's lock:
    pa_context* context = nullptr;
    std::vector<Request> waiting; // for the context to be ready
    std::vector<std::unique_ptr<Playback>> playing;
    bool reportedUnreachable = false;

    ~Core() {
        // Stopping waits for the loop's thread, so it comes before the teardown and without the
        // lock held. The loop is freed last because the streams and the context still use it.
        if (loop != nullptr) pa_threaded_mainloop_stop(loop);
        // The loop's thread has stopped: nothing else touches the streams and the context now.
        for (const auto& playback : playing) close(playback->stream);
        playing.clear();
        dropPulseContext(context);
        if (loop != nullptr) pa_threaded_mainloop_free(loop);
    }

    static void close(pa_stream* stream) {
        // Clearing the callback first keeps the disconnect from calling finish() for a record that
        // is already being removed.
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
    }

    // A new context, connecting in the background; contextChanged() hears how it goes.
    void connect() {
        // A failed context cannot be connected again, so each attempt starts from a new one.
        dropPulseContext(context);
        std::string error;
        context = connectPulseContext(loop, server, &Core::contextChanged, this, error);
        if (!error.empty()) unreachable(error.c_str());
    }

    void unreachable(const char* reason) {
        // The queue is emptied even when the log line is held back, so old requests do not play
        // once a later connection succeeds.
        waiting.clear();
        if (reportedUnreachable) return;
        reportedUnreachable = true;
        soundLog().notice("no sound server; feedback sounds are dropped " + Log::kv("error", reason));
    }

    static void contextChanged(pa_context* context, void* data) {
        auto* core = static_cast<Core*>(data);
        // No exception may pass through libpulse's C frames, so it ends here in the log.
        try {
            // The states on the way, such as connecting and authorizing, match neither branch and
            // leave the queue waiting.
            const auto state = pa_context_get_state(context);
            if (state == PA_CONTEXT_READY) {
                core->reportedUnreachable = false;
                auto ready = std::move(core->waiting);
                core->waiting.clear();
                for (auto& request : ready) core->start(std::move(request));
            } else if (!PA_CONTEXT_IS_GOOD(state)) {
                core->unreachable(pa_strerror(pa_context_errno(context)));
            }
        } catch (...) {
            soundLog().error("the sound server's state could not be followed: " + Log::describe(std::current_exception()));
        }
    }

    // The playback is listed before its stream exists, so that nothing can throw once the stream may call.
    void start(Request request) {
        // The record lives on the heap, so its address, which the callback gets as data, stays the
        // same when the vector grows.
        auto& playback = *playing.emplace_back(std::make_unique<Playback>(Playback{this, nullptr, std::move(request.samples)}));
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, FeedbackSounds::sampleRate, 1};
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "event");
        playback.stream = pa_stream_new_with_proplist(context, request.name.c_str(), &spec, nullptr, props);
        pa_proplist_free(props);
        if (playback.stream == nullptr) {
            playing.pop_back();
            return;
        }
        pa_stream_set_state_callback(playback.stream, &Core::streamChanged, &playback);
        if (pa_stream_connect_playback(playback.stream, nullptr, nullptr, PA_STREAM_NOFLAGS, nullptr, nullptr) < 0) {
            close(playback.stream);
            playing.pop_back();
        }
    }

    // Ready: write the whole sound (libpulse copies it) and drain; the drain's end disconnects, and
    // the stream's end, played out or failed, lets it go.
    static void streamChanged(pa_stream* stream, void* data) {
        auto* playback = static_cast<Playback*>(data);
        switch (pa_stream_get_state(stream)) {
        case PA_STREAM_READY: {
            const auto& samples = playback->samples;
            pa_operation* drain = nullptr;
            // The length is in bytes: 4,800 mono samples make 19,200.
            if (pa_stream_write(stream, samples.data(), samples.size() * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE) == 0)
                drain = pa_stream_drain(stream, [](pa_stream* s, int, void*) { pa_stream_disconnect(s); }, nullptr);
            playback->samples = {};
            // Letting go of the operation does not cancel it; the drain still ends in its
            // callback.
            if (drain != nullptr) pa_operation_unref(drain);
            else pa_stream_disconnect(stream);
            break;
        }
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED: playback->core->finish(playback); break;
        default: break;
        }
    }

    void finish(Playback* playback) {
        const auto found = std::find_if(playing.begin(), playing.end(), [&](const auto& p) { return p.get() == playback; });
        if (found == playing.end()) return;
        // The stream has ended by now, so it is released without another disconnect.
        pa_stream_set_state_callback(playback->stream, nullptr, nullptr);
        pa_stream_unref(playback->stream);
        playing.erase(found);
    }
};

PulseSoundPlayer::PulseSoundPlayer(std::optional<std::string> server) : core_(std::make_unique<Core>()) {
    core_->server = std::move(server);
    for (const auto name : {FeedbackSoundName::tink, FeedbackSoundName::funk, FeedbackSoundName::morse,
                            FeedbackSoundName::pop})
        core_->sounds.emplace(name, FeedbackSounds::synthesize(name));
    core_->loop = pa_threaded_mainloop_new();
    // On failure the loop is freed here and set to null, which play() and pending() take as
    // silence and ~Core() as nothing to stop.
    if (core_->loop == nullptr || pa_threaded_mainloop_start(core_->loop) < 0) {
        if (core_->loop != nullptr) pa_threaded_mainloop_free(core_->loop);
        core_->loop = nullptr;
        soundLog().error("the sound main loop could not start; feedback sounds are silent");
        return;
    }
    // The loop's thread already runs, so even this first connection needs the lock.
    PulseLoopLock mutex{core_->loop};
    std::lock_guard lock(mutex);
    core_->connect();
}

PulseSoundPlayer::~PulseSoundPlayer() = default;

void PulseSoundPlayer::play(std::string_view name, float volume) {
    try {
        const auto sound = core_->sounds.find(name);
        if (sound == core_->sounds.end()) {
            soundLog().debug("no such sound " + Log::kv("name", name));
            return;
        }
        // Written this way, the test turns away NaN along with zero and negative volumes.
        if (core_->loop == nullptr || !(volume > 0)) return;
        Core::Request request{std::string(name), FeedbackSounds::scaled(sound->second, volume)};
        PulseLoopLock mutex{core_->loop};
        std::lock_guard lock(mutex);
        // With two waiting and two playing, 4 >= 4 drops the new sound. The scaling came before
        // the lock so that it does not hold up the loop's thread.
        if (core_->waiting.size() + core_->playing.size() >= maxPending) {
            soundLog().debug("sound dropped: too many pending " + Log::kv("name", name));
            return;
        }
        if (core_->context != nullptr && pa_context_get_state(core_->context) == PA_CONTEXT_READY) {
            core_->start(std::move(request));
            return;
        }
        const bool connecting = core_->context != nullptr && PA_CONTEXT_IS_GOOD(pa_context_get_state(core_->context));
        // Queued before connecting: if the server refuses at once, unreachable() clears this
        // request too instead of leaving it for a later connection.
        core_->waiting.push_back(std::move(request));
        if (!connecting) core_->connect();
    } catch (...) {
        soundLog().error("a sound could not play: " + Log::describe(std::current_exception()));
    }
}

std::size_t PulseSoundPlayer::pending() const {
    if (core_->loop == nullptr) return 0;
    PulseLoopLock mutex{core_->loop};
    std::lock_guard lock(mutex);
    return core_->waiting.size() + core_->playing.size();
}

} // namespace scrivet
