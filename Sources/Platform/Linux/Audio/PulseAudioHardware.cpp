/*
 * Implements device listing, volume and mute control, change listeners and microphone capture on a
 * PulseAudio server. Core owns one threaded main loop and one context; methods that need an answer
 * start an operation and block in await() until the loop's thread has delivered it, so they must
 * not be called from that thread. Change events and captured samples travel the other way:
 * callbacks on the loop's thread post them to a work queue. Each PulseCaptureSession shares Core
 * and holds at most one record stream. Without a connection `ready` stays false, and requests to
 * the server come back empty or false.
 */
#include "Platform/Linux/Audio/PulseAudioHardware.hpp"

#include "Platform/Linux/Audio/CaptureTimeline.hpp"

#include "ScrivetCore/Audio/CaptureTelemetry.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>

namespace scrivet {

namespace {

// Holds the main loop's lock for a scope.
class LoopLock {
public:
    // Not for the loop's own thread: libpulse callbacks already run with this lock held and must
    // not take it again.
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

// The first match wins, so a USB device whose form factor is "internal" counts as built-in. A
// missing property matches nothing, and 0 means that no test matched.
std::uint32_t transportOf(pa_proplist* props) {
    const auto is = [props](const char* key, const char* value) {
        const char* found = pa_proplist_gets(props, key);
        return found != nullptr && std::strcmp(found, value) == 0;
    };
    if (is(PA_PROP_DEVICE_API, "bluez5")) return TransportTypeCode::bluetooth;
    if (is(PA_PROP_DEVICE_FORM_FACTOR, "internal")) return TransportTypeCode::builtIn;
    if (is(PA_PROP_DEVICE_BUS, "usb")) return TransportTypeCode::usb;
    if (is(PA_PROP_DEVICE_CLASS, "filter")) return TransportTypeCode::virtualDevice;
    return 0;
}

struct SourceState {
    AudioDeviceInfo info;
    pa_cvolume volume{};
    bool muted = false;
};

} // namespace

// Shared by the hardware object and its capture sessions, so the connection lives until the last
// of them is gone. Callbacks get it as a raw pointer, which holds because the destructor stops the
// loop's thread before it releases anything.
struct PulseAudioHardware::Core {
    explicit Core(Clock& clock) : clock(clock) {}

    Clock& clock;
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    // Set once by the constructor and not cleared when the server goes away later, which is why
    // await() also looks at the context's state.
    bool ready = false;

    struct Listener {
        std::string uid;
        // Weak, so that a listener does not keep its queue alive; once the queue is gone,
        // sourceChanged() passes the listener over.
        std::weak_ptr<WorkQueue> queue;
        std::function<void()> callback;
    };
    std::mutex listenersMutex;
    std::map<ListenerID, Listener> listeners;
    ListenerID nextListener = 1;

    ~Core() {
        // Stopping waits for the loop's thread to end, so no callback runs from here on and the
        // context needs no lock. The loop is freed last because the context uses its API.
        if (loop != nullptr) pa_threaded_mainloop_stop(loop);
        if (context != nullptr) {
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        if (loop != nullptr) pa_threaded_mainloop_free(loop);
    }

    // Runs an operation under the loop's lock and waits until it is done; false when it could not run.
    template <class Start>
    bool await(Start start) {
        if (!ready) return false;
        LoopLock lock(loop);
        pa_operation* op = start();
        if (op == nullptr) return false;
        // The wait releases the lock while it sleeps and can wake for a signal meant for something
        // else, so the state is tested again each time. The context test ends the wait when the
        // connection dies; the constructor's state callback supplies that signal.
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING &&
               PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
            pa_threaded_mainloop_wait(loop);
        pa_operation_unref(op);
        return true;
    }

    // Asks the server for the full list at each call; empty when there is no connection. The
    // callback writes into `collect` on this stack frame, which works because await() blocks while
    // the operation runs.
    std::vector<SourceState> sources() {
        struct Collect {
            Core* core;
            std::vector<SourceState> found;
        } collect{this, {}};
        await([&] {
            return pa_context_get_source_info_list(
                context,
                [](pa_context*, const pa_source_info* info, int eol, void* data) {
                    auto* c = static_cast<Collect*>(data);
                    // A nonzero `eol` marks the end of the list, or an error when negative; only
                    // then is the waiting thread woken.
                    if (eol != 0 || info == nullptr) {
                        pa_threaded_mainloop_signal(c->core->loop, 0);
                        return;
                    }
                    SourceState source;
                    // libpulse's strings last only as long as the callback, so they are copied.
                    source.info.uid = info->name != nullptr ? info->name : "";
                    if (info->description != nullptr) source.info.name = info->description;
                    source.info.transportType = transportOf(info->proplist);
                    // A monitor source carries what a sink plays, not a microphone, so it is
                    // listed but has no input.
                    source.info.hasInput = info->monitor_of_sink == PA_INVALID_INDEX && info->channel_map.channels >= 1;
                    source.volume = info->volume;
                    source.muted = info->mute != 0;
                    c->found.push_back(std::move(source));
                },
                &collect);
        });
        return std::move(collect.found);
    }

    std::optional<SourceState> source(const std::string& uid) {
        for (auto& s : sources())
            if (s.info.uid == uid) return std::move(s);
        return std::nullopt;
    }

    // Runs an operation that answers only success or failure; `start` passes the given callback
    // and data on to libpulse. `success` begins as false, so an operation cut off by a lost
    // connection counts as failed.
    bool succeed(const std::function<pa_operation*(pa_context_success_cb_t, void*)>& start) {
        struct Outcome {
            Core* core;
            bool success = false;
        } outcome{this};
        const bool ran = await([&] {
            return start(
                [](pa_context*, int success, void* data) {
                    auto* o = static_cast<Outcome*>(data);
                    o->success = success != 0;
                    pa_threaded_mainloop_signal(o->core->loop, 0);
                },
                &outcome);
        });
        return ran && outcome.success;
    }

    // A source changed: every listener of that source hears it on its queue.
    void sourceChanged(const std::string& uid) {
        // Called from a libpulse callback, so the loop's lock is already held: the order is loop
        // lock, then listenersMutex. Code holding listenersMutex must not wait for the loop, or
        // the two threads could block each other.
        std::lock_guard lock(listenersMutex);
        for (auto& [id, listener] : listeners) {
            if (listener.uid != uid) continue;
            // Posted for any change of the source, volume included, so the listener has to read
            // the mute state itself.
            if (auto queue = listener.queue.lock()) queue->post(listener.callback);
        }
    }
};

PulseAudioHardware::PulseAudioHardware(Clock& clock) : core_(std::make_shared<Core>(clock)) {
    core_->loop = pa_threaded_mainloop_new();
    // Each early return leaves `ready` false, and Core's destructor releases whatever was created
    // by then.
    if (core_->loop == nullptr) return;
    core_->context = pa_context_new(pa_threaded_mainloop_get_api(core_->loop), "Velmora");
    if (core_->context == nullptr) return;
    Core* core = core_.get();
    // Every state change wakes the waiting threads, both the loop below during connecting and
    // later calls of await().
    pa_context_set_state_callback(
        core->context, [](pa_context*, void* data) { pa_threaded_mainloop_signal(static_cast<Core*>(data)->loop, 0); },
        core);
    // No lock is needed yet, as the loop's thread has not started. NOAUTOSPAWN keeps libpulse from
    // launching a server when none is running.
    if (pa_context_connect(core->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return;
    if (pa_threaded_mainloop_start(core->loop) < 0) return;
    LoopLock lock(core->loop);
    for (;;) {
        const auto state = pa_context_get_state(core->context);
        if (state == PA_CONTEXT_READY) break;
        if (!PA_CONTEXT_IS_GOOD(state)) return;
        pa_threaded_mainloop_wait(core->loop);
    }
    core->ready = true;
    pa_context_set_subscribe_callback(
        core->context,
        [](pa_context* context, pa_subscription_event_type_t type, std::uint32_t index, void* data) {
            if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SOURCE ||
                (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) != PA_SUBSCRIPTION_EVENT_CHANGE)
                return;
            // Runs on the loop's thread: ask for the source's name without waiting.
            pa_operation* op = pa_context_get_source_info_by_index(
                context, index,
                [](pa_context*, const pa_source_info* info, int eol, void* coreData) {
                    if (eol != 0 || info == nullptr || info->name == nullptr) return;
                    static_cast<Core*>(coreData)->sourceChanged(info->name);
                },
                data);
            // Giving up this reference does not cancel the request; the answer still arrives.
            if (op != nullptr) pa_operation_unref(op);
        },
        core);
    pa_operation* op = pa_context_subscribe(core->context, PA_SUBSCRIPTION_MASK_SOURCE, nullptr, nullptr);
    if (op != nullptr) pa_operation_unref(op);
}

PulseAudioHardware::~PulseAudioHardware() = default;

bool PulseAudioHardware::connected() const { return core_->ready; }

// Probes a server with a loop and context of its own, driven on the calling thread, so it needs
// neither Core nor a lock.
bool PulseAudioHardware::serverAnswers(Clock& clock, Duration bound, const char* server) {
    pa_mainloop* loop = pa_mainloop_new();
    if (loop == nullptr) return false;
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "Velmora");
    bool ready = false;
    if (context != nullptr && pa_context_connect(context, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        const auto start = clock.uptimeNanos();
        const auto limit = std::uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(bound).count());
        // Also a bound on the waits themselves, should the clock not move (a manual one).
        const std::uint64_t slices = limit / 10'000'000 + 100;
        for (std::uint64_t slice = 0; slice < slices; ++slice) {
            const auto state = pa_context_get_state(context);
            if (state == PA_CONTEXT_READY) {
                ready = true;
                break;
            }
            if (!PA_CONTEXT_IS_GOOD(state)) break;
            const auto spent = clock.uptimeNanos() - start;
            if (spent >= limit) break;
            // Waits at most 10 ms at a time, so a manual clock that passes the bound ends the wait.
            const auto left = std::min<std::uint64_t>((limit - spent) / 1000, 10'000);
            if (pa_mainloop_prepare(loop, int(left)) < 0 || pa_mainloop_poll(loop) < 0 ||
                pa_mainloop_dispatch(loop) < 0)
                break;
        }
        pa_context_disconnect(context);
    }
    if (context != nullptr) pa_context_unref(context);
    pa_mainloop_free(loop);
    return ready;
}

std::vector<AudioDeviceInfo> PulseAudioHardware::devices() {
    std::vector<AudioDeviceInfo> list;
    for (auto& source : core_->sources()) list.push_back(std::move(source.info));
    return list;
}

// Needs two queries: the server reports its default source only by name, and the source list tells
// whether that name is an input.
std::optional<std::string> PulseAudioHardware::defaultInputUID() {
    struct Server {
        Core* core;
        std::string name;
    } server{core_.get(), {}};
    core_->await([&] {
        return pa_context_get_server_info(
            core_->context,
            [](pa_context*, const pa_server_info* info, void* data) {
                auto* s = static_cast<Server*>(data);
                if (info != nullptr && info->default_source_name != nullptr) s->name = info->default_source_name;
                pa_threaded_mainloop_signal(s->core->loop, 0);
            },
            &server);
    });
    // A monitor as the default (a machine without a microphone) is no input: the first input stands in.
    const auto sources = core_->sources();
    for (const auto& s : sources)
        if (s.info.uid == server.name && s.info.hasInput) return s.info.uid;
    for (const auto& s : sources)
        if (s.info.hasInput) return s.info.uid;
    return std::nullopt;
}

// Element 0 stands for the source as a whole and is the only one accepted; the kind of control
// makes no difference.
bool PulseAudioHardware::hasControl(const std::string& uid, AudioControl, int element) {
    return element == 0 && core_->source(uid).has_value();
}

bool PulseAudioHardware::isControlSettable(const std::string& uid, AudioControl control, int element) {
    return hasControl(uid, control, element);
}

std::optional<float> PulseAudioHardware::readControl(const std::string& uid, AudioControl control, int element) {
    if (element != 0) return std::nullopt;
    const auto source = core_->source(uid);
    if (!source) return std::nullopt;
    if (control == AudioControl::mute) return source->muted ? 1.0f : 0.0f;
    // Anything but mute is read as volume, from the loudest channel: 32768 of 65536 gives 0.5. A
    // source amplified above the norm gives more than 1.
    return float(double(pa_cvolume_max(&source->volume)) / double(PA_VOLUME_NORM));
}

bool PulseAudioHardware::writeControl(const std::string& uid, AudioControl control, int element, float value) {
    if (element != 0) return false;
    if (control == AudioControl::mute) {
        // The name is not looked up first; the server refuses an unknown one, which comes back as
        // false.
        return core_->succeed([&](pa_context_success_cb_t done, void* data) {
            return pa_context_set_source_mute_by_name(core_->context, uid.c_str(), value != 0.0f ? 1 : 0, done, data);
        });
    }
    const auto source = core_->source(uid);
    if (!source || !std::isfinite(value)) return false;
    pa_cvolume volume = source->volume;
    // 0.25 becomes 16384, and values above 1 are held at PA_VOLUME_NORM. NaN had to be refused
    // before this, as clamp would hand it on to lround. The level then goes to each of the
    // source's channels.
    const auto level = pa_volume_t(std::lround(std::clamp(double(value), 0.0, 1.0) * double(PA_VOLUME_NORM)));
    pa_cvolume_set(&volume, volume.channels, level);
    return core_->succeed([&](pa_context_success_cb_t done, void* data) {
        return pa_context_set_source_volume_by_name(core_->context, uid.c_str(), &volume, done, data);
    });
}

std::optional<AudioHardware::ListenerID> PulseAudioHardware::addMuteListener(const std::string& uid, int element,
                                                                             std::shared_ptr<WorkQueue> queue,
                                                                             std::function<void()> listener) {
    // The source is looked up before the mutex is taken, because the lookup waits for the loop's
    // thread, which may itself be waiting for listenersMutex in sourceChanged().
    if (element != 0 || !core_->source(uid) || !queue) return std::nullopt;
    std::lock_guard lock(core_->listenersMutex);
    const ListenerID id = core_->nextListener++;
    core_->listeners[id] = Core::Listener{uid, queue, std::move(listener)};
    return id;
}

// A callback that is already posted is not recalled and can still run on its queue after this
// returns.
void PulseAudioHardware::removeMuteListener(ListenerID id) {
    std::lock_guard lock(core_->listenersMutex);
    core_->listeners.erase(id);
}

// Calls `done` on the caller's thread before returning, so the caller must not hold a lock that
// `done` needs.
void PulseAudioHardware::requestMicPermission(std::function<void(bool granted)> done) {
    if (done) done(true);
}

// --- capture session --------------------------------------------------------------------------------

namespace {

constexpr std::uint32_t captureRate = 16000;
// 16000 / 50 = 320 frames of 4 bytes, 1280 bytes.
constexpr std::uint32_t fragmentBytes = captureRate / 50 * sizeof(float); // 20 ms

// Records 16 kHz mono floats; a non-null `stream_` is what counts as running. `stream_`, `uid_`
// and `followDefault_` have no lock, so the public methods must not be called from several threads
// at once.
class PulseCaptureSession final : public AudioCaptureSession {
public:
    explicit PulseCaptureSession(std::shared_ptr<PulseAudioHardware::Core> core)
        : core_(std::move(core)), shared_(std::make_shared<Shared>()) {
        shared_->core = core_.get();
        // Callbacks get Shared as a raw pointer; `self` lets them make an owning one for the tasks
        // they post.
        shared_->self = shared_;
    }
    ~PulseCaptureSession() override { stopRunning(); }

    bool setInput(const std::string& uid, bool followDefault) override {
        const auto source = core_->source(uid);
        // A refused source leaves the previous choice and a running stream as they were.
        if (!source || !source->info.hasInput) return false;
        uid_ = uid;
        followDefault_ = followDefault;
        if (stream_ != nullptr) {
            // A new input while running: the stream moves to it by reconnecting.
            disconnect();
            connect();
        }
        return true;
    }

    void removeInput() override { uid_.reset(); }

    void setBufferHandler(BufferHandler handler, std::shared_ptr<WorkQueue> queue) override {
        // This mutex, not the loop's lock, guards the handlers, because the buffer handler is also
        // read on the work queue.
        std::lock_guard lock(shared_->mutex);
        shared_->handler = std::move(handler);
        shared_->queue = std::move(queue);
    }

    void setErrorHandler(ErrorHandler handler) override {
        std::lock_guard lock(shared_->mutex);
        shared_->onError = std::move(handler);
    }

    bool isRunning() const override { return stream_ != nullptr; }

    void startRunning() override {
        if (stream_ == nullptr && uid_) connect();
    }

    void stopRunning() override { disconnect(); }

private:
    // What the loop's callbacks reach; lives while a stream may still call.
    struct Shared {
        PulseAudioHardware::Core* core = nullptr;
        std::weak_ptr<Shared> self;
        std::mutex mutex;
        BufferHandler handler;
        std::shared_ptr<WorkQueue> queue;
        ErrorHandler onError;
        bool stopping = false; // touched under the loop's lock
        CaptureTimeline timeline{captureRate}; // the loop's thread, or under its lock
    };

    void connect() {
        if (!core_->ready || !uid_) return;
        LoopLock lock(core_->loop);
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, captureRate, 1};
        pa_stream* stream = pa_stream_new(core_->context, "Velmora dictation", &spec, nullptr);
        if (stream == nullptr) return;
        pa_buffer_attr attr{};
        attr.maxlength = std::uint32_t(-1);
        attr.fragsize = fragmentBytes;
        // Cleared before the callbacks are attached, so that a restart can report errors again and
        // does not continue the old stream's times.
        shared_->stopping = false;
        shared_->timeline.reset();
        pa_stream_set_read_callback(stream, &PulseCaptureSession::readable, shared_.get());
        pa_stream_set_state_callback(stream, &PulseCaptureSession::stateChanged, shared_.get());
        // ADJUST_LATENCY lets the server fit the source's latency to fragsize. The two timing
        // flags keep pa_stream_get_latency supplied with fresh, interpolated values, on which the
        // time stamps in readable() rest.
        auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                       PA_STREAM_AUTO_TIMING_UPDATE);
        // DONT_MOVE ties the stream to the chosen source; without it the server may move the
        // stream to another one.
        if (!followDefault_) flags = pa_stream_flags_t(flags | PA_STREAM_DONT_MOVE);
        // Success means only that connecting has begun; a later failure arrives in stateChanged().
        // A failure here leaves `stream_` null, so isRunning() stays false.
        if (pa_stream_connect_record(stream, uid_->c_str(), &attr, flags) < 0) {
            pa_stream_unref(stream);
            return;
        }
        stream_ = stream;
    }

    void disconnect() {
        if (stream_ == nullptr) return;
        LoopLock lock(core_->loop);
        shared_->stopping = true;
        // With the lock held no callback is in progress. Clearing both before disconnecting keeps
        // an intended stop from being reported as an error and keeps the old stream from reaching
        // Shared again.
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }

    static void stateChanged(pa_stream* stream, void* data) {
        auto* shared = static_cast<Shared*>(data);
        const auto state = pa_stream_get_state(stream);
        // `stopping` limits the report to one per connection.
        if (shared->stopping || (state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED)) return;
        shared->stopping = true;
        const char* reason = pa_strerror(pa_context_errno(shared->core->context));
        ErrorHandler onError;
        {
            std::lock_guard lock(shared->mutex);
            onError = shared->onError;
        }
        // Called without the mutex, so the handler may replace itself. It runs on the loop's
        // thread, where the loop's lock must not be taken, so it has to leave stopRunning() to
        // another thread.
        if (onError) onError(reason != nullptr && *reason != '\0' ? reason : "capture error");
    }

    // The loop's thread: copy what is readable, stamp it, post it to the handler's queue.
    static void readable(pa_stream* stream, std::size_t, void* data) {
        auto* shared = static_cast<Shared*>(data);
        double estimate = std::numeric_limits<double>::quiet_NaN();
        pa_usec_t latency = 0;
        int negative = 0;
        // Fails while no timing data has come yet; the estimate then stays NaN and the timeline
        // continues on its own, if it has a time.
        if (pa_stream_get_latency(stream, &latency, &negative) == 0) {
            // The oldest readable sample was captured `latency` ago.
            const double now = double(shared->core->clock.uptimeNanos()) / 1e9;
            // The latency is unsigned and carries its sign in `negative`. At 12.000 s, a latency
            // of 25000 microseconds gives 11.975 s.
            estimate = negative != 0 ? now + double(latency) / 1e6 : now - double(latency) / 1e6;
        }
        for (;;) {
            const void* bytes = nullptr;
            std::size_t length = 0;
            // Reads until the stream is empty, as several fragments can be waiting. With length 0
            // there is nothing to drop either.
            if (pa_stream_peek(stream, &bytes, &length) < 0 || length == 0) return;
            const std::size_t frames = length / sizeof(float);
            CaptureBuffer buffer;
            buffer.sampleRate = captureRate;
            buffer.channels = 1;
            // Stamped for a hole too, so that its duration moves the timeline on. If the last
            // piece ended at 5.000 s, an estimate of 5.010 gives 5.000, while 5.020 is past the
            // tolerance and gives 5.020.
            buffer.ptsSeconds = shared->timeline.stamp(estimate, frames);
            estimate = std::numeric_limits<double>::quiet_NaN(); // the rest of this read follows on
            if (bytes != nullptr) {
                buffer.samples.resize(frames);
                std::memcpy(buffer.samples.data(), bytes, frames * sizeof(float));
            }
            // Releases the fragment `bytes` points to, so it has to follow the copy. A hole must
            // be dropped as well, or the next peek would return it again.
            pa_stream_drop(stream);
            if (bytes == nullptr) continue; // a hole in the stream carries no samples
            std::shared_ptr<WorkQueue> queue;
            {
                std::lock_guard lock(shared->mutex);
                queue = shared->queue;
            }
            if (!queue) continue;
            // The task owns a share of Shared, so it can run after the session is gone. It looks
            // up the handler when it runs, so a handler set in the meantime gets the buffers
            // already queued.
            queue->post([keep = shared->self.lock(), buffer = std::move(buffer)]() mutable {
                BufferHandler handler;
                {
                    std::lock_guard lock(keep->mutex);
                    handler = keep->handler;
                }
                // Runs outside the mutex, so the handler may call setBufferHandler() itself
                // without blocking.
                if (handler) handler(std::move(buffer));
            });
        }
    }

    std::shared_ptr<PulseAudioHardware::Core> core_;
    std::shared_ptr<Shared> shared_;
    pa_stream* stream_ = nullptr;
    std::optional<std::string> uid_;
    bool followDefault_ = false;
};

} // namespace

std::unique_ptr<AudioCaptureSession> PulseAudioHardware::makeCaptureSession() {
    return std::make_unique<PulseCaptureSession>(core_);
}

} // namespace scrivet
