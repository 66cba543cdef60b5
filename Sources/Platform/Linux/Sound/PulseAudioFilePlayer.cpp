/*
 * Plays recordings from memory through PulseAudio, with one loop thread and one connection shared
 * by a player's playbacks. open() reads and parses the whole file and starts connecting without
 * waiting; play() then opens a stream, or leaves that to contextChanged() when the server answers.
 * The library's write callback feeds samples from the cursor, and after the last one a drain leads
 * to report(), which calls onFinished. The loop's lock guards the connection, the playback list
 * and the stream state; callbacks arrive with it held.
 */
#include "Platform/Linux/Sound/PulseAudioFilePlayer.hpp"

#include "Platform/Linux/Sound/PulseLoop.hpp"

#include "ScrivetCore/Audio/FlacEncoder.hpp"
#include "ScrivetCore/Support/Log.hpp"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <fstream>
#include <mutex>
#include <system_error>
#include <vector>

namespace scrivet {

namespace {

const Log& playbackLog() {
    static const Log log("com.scrivet.mac", "playback");
    return log;
}

// The whole file, or nothing when it is missing, unreadable or larger than `limit`.
std::optional<std::string> readBounded(const std::filesystem::path& file, std::size_t limit) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (error || size > limit) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A file that shrank since its size was taken would leave zeros at the end, so a short read
    // counts as unreadable.
    if (static_cast<std::size_t>(in.gcount()) != bytes.size()) return std::nullopt;
    return bytes;
}

// How long the server may hold written audio before it plays: the position shown lags by about this.
constexpr pa_usec_t targetLatency = 100'000;

class PulsePlayback;

} // namespace

// Shared by the player and each playback, so the loop and the connection outlive a player
// destroyed before its playbacks. `playbacks` owns nothing: a playback adds itself when
// constructed and erases itself when destroyed.
struct PulseAudioFilePlayer::Core {
    std::optional<std::string> server;
    pa_threaded_mainloop* loop = nullptr;
    // Touched under the loop's lock:
    pa_context* context = nullptr;
    std::vector<PulsePlayback*> playbacks; // opened and not yet let go
    bool reportedUnreachable = false;

    ~Core() {
        if (loop == nullptr) return;
        // Stopping joins the loop's thread, so no callback can run while the context is dropped
        // without the lock. The library forbids a stop under the lock or from the loop's own
        // thread, so the last reference must be let go elsewhere.
        pa_threaded_mainloop_stop(loop);
        dropPulseContext(context);
        pa_threaded_mainloop_free(loop);
    }

    bool ready() const { return context != nullptr && pa_context_get_state(context) == PA_CONTEXT_READY; }
    // True for a ready context too: PA_CONTEXT_IS_GOOD covers the connecting states and READY, not
    // FAILED or TERMINATED.
    bool connecting() const { return context != nullptr && PA_CONTEXT_IS_GOOD(pa_context_get_state(context)); }

    // A new context unless one is ready or connecting; contextChanged() hears how it goes.
    void ensureConnecting() {
        if (connecting()) return;
        dropPulseContext(context);
        std::string error;
        context = connectPulseContext(loop, server, &Core::contextChanged, this, error);
        if (!error.empty()) unreachable(error.c_str());
    }

    // Logs once per outage: contextChanged() clears the flag when a server answers again.
    void unreachable(const char* reason) {
        if (reportedUnreachable) return;
        reportedUnreachable = true;
        playbackLog().notice("no sound server; recordings cannot play " + Log::kv("error", reason));
    }

    static void contextChanged(pa_context* context, void* data);
};

namespace {

// One opened recording. The cursor counts frames written, which run ahead of what is heard, so the
// position comes from the stream's clock: `base_` plus the stream time passed since
// `baseStreamTime_`.
class PulsePlayback final : public AudioFilePlayback {
public:
    using Core = PulseAudioFilePlayer::Core;

    PulsePlayback(std::shared_ptr<Core> core, std::vector<std::int16_t> samples, std::uint32_t rate,
                  std::function<void()> onFinished)
        : core_(std::move(core)), samples_(std::move(samples)), rate_(rate), onFinished_(std::move(onFinished)) {
        PulseLoopLock lock{core_->loop};
        std::lock_guard guard(lock);
        core_->playbacks.push_back(this);
    }

    ~PulsePlayback() override {
        PulseLoopLock lock{core_->loop};
        std::lock_guard guard(lock);
        // Once it is off the list and the stream's callbacks are cleared, the loop's thread no
        // longer reaches this object. `core_` is released after the guard, so a loop that ends
        // with it is stopped without the lock.
        std::erase(core_->playbacks, this);
        closeStream();
    }

    double duration() const override { return static_cast<double>(samples_.size()) / rate_; }

    double currentTime() const override {
        PulseLoopLock lock{core_->loop};
        std::lock_guard guard(lock);
        return std::clamp(base_ + static_cast<double>(playedSinceBase()) / 1e6, 0.0, duration());
    }

    void setCurrentTime(double seconds) override {
        PulseLoopLock lock{core_->loop};
        std::lock_guard guard(lock);
        // NaN and infinity go to the start. At 16000 Hz, a target of 1.5 s puts the cursor at
        // frame 24000.
        const double target = std::clamp(std::isfinite(seconds) ? seconds : 0.0, 0.0, duration());
        cursor_ = std::min(samples_.size(), static_cast<std::size_t>(target * rate_));
        base_ = target;
        // A drain begun before the seek would report the end from the old position. With
        // `finished_` cleared, the end can be reported again.
        cancelDrain();
        finished_ = false;
        if (stream_ == nullptr) return;
        baseStreamTime_ = streamTime().value_or(baseStreamTime_);
        // Audio written but not yet played is thrown away, or the old place would be heard first.
        if (pa_operation* flush = pa_stream_flush(stream_, nullptr, nullptr)) pa_operation_unref(flush);
        const auto writable = pa_stream_writable_size(stream_);
        if (writable != static_cast<std::size_t>(-1)) write(writable);
    }

    // True means accepted, not audible: before the server answers only the wish is noted, and
    // serverReady() opens the stream. A failed connection gives false.
    bool play() override {
        PulseLoopLock lock{core_->loop};
        std::lock_guard guard(lock);
        if (core_->context != nullptr && !core_->connecting()) {
            core_->ensureConnecting(); // for the next try
            return false;
        }
        wantPlaying_ = true;
        if (!core_->ready()) return true; // the stream starts once the server answers
        if (stream_ == nullptr) return openStream();
        if (pa_operation* cork = pa_stream_cork(stream_, 0, nullptr, nullptr)) pa_operation_unref(cork);
        return true;
    }

    void pause() override {
        PulseLoopLock lock{core_->loop};
        std::lock_guard guard(lock);
        wantPlaying_ = false;
        if (stream_ == nullptr) return;
        if (pa_operation* cork = pa_stream_cork(stream_, 1, nullptr, nullptr)) pa_operation_unref(cork);
    }

    bool isPlaying() const override {
        PulseLoopLock lock{core_->loop};
        std::lock_guard guard(lock);
        return wantPlaying_ && !finished_;
    }

    // The server answered: a playback asked to play meanwhile starts now. Under the loop's lock.
    void serverReady() {
        if (wantPlaying_ && stream_ == nullptr && !openStream()) report();
    }
    // The server cannot be reached: a playback still waiting for it ends (a stream ends by itself).
    void serverLost() {
        if (wantPlaying_ && stream_ == nullptr) report();
    }

private:
    // Under the loop's lock, from here on.

    std::optional<pa_usec_t> streamTime() const {
        pa_usec_t usec = 0;
        if (stream_ == nullptr || pa_stream_get_time(stream_, &usec) < 0) return std::nullopt;
        return usec;
    }

    pa_usec_t playedSinceBase() const {
        const auto now = streamTime();
        // pa_usec_t is unsigned, so a clock behind the base must give 0 rather than wrap. After a
        // seek to 2.0 s at stream time 5000000, a clock of 6500000 gives 1500000, shown as 3.5 s.
        return now && *now > baseStreamTime_ ? *now - baseStreamTime_ : 0;
    }

    bool openStream() {
        const pa_sample_spec spec{PA_SAMPLE_S16LE, rate_, 1};
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "music");
        stream_ = pa_stream_new_with_proplist(core_->context, "Recording", &spec, nullptr, props);
        pa_proplist_free(props);
        if (stream_ == nullptr) return false;
        pa_stream_set_state_callback(stream_, &PulsePlayback::streamChanged, this);
        pa_stream_set_write_callback(stream_, &PulsePlayback::writable, this);
        // Only the target length is set; -1 leaves the rest to the server. At 16000 Hz, 100 ms of
        // 16-bit mono is 3200 bytes.
        pa_buffer_attr attributes{static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(pa_usec_to_bytes(targetLatency, &spec)),
                                  static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1),
                                  static_cast<std::uint32_t>(-1)};
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                                                          PA_STREAM_ADJUST_LATENCY);
        // A new stream's clock starts at 0, while `base_` and the cursor keep a seek made before
        // it opened.
        baseStreamTime_ = 0;
        if (pa_stream_connect_playback(stream_, nullptr, &attributes, flags, nullptr, nullptr) < 0) {
            closeStream();
            return false;
        }
        return true;
    }

    void closeStream() {
        cancelDrain();
        if (stream_ == nullptr) return;
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }

    void cancelDrain() {
        if (drain_ == nullptr) return;
        pa_operation_cancel(drain_);
        pa_operation_unref(drain_);
        drain_ = nullptr;
    }

    // Writes up to `bytes` from the cursor; after the last sample, drains.
    void write(std::size_t bytes) {
        // Asked for 3200 bytes with 100 frames left, this writes 100, the cursor reaches the end
        // and the drain starts. A failed write leaves the cursor, so the next request tries the
        // same frames.
        const std::size_t frames = std::min(bytes / sizeof(std::int16_t), samples_.size() - cursor_);
        if (frames > 0 &&
            pa_stream_write(stream_, samples_.data() + cursor_, frames * sizeof(std::int16_t), nullptr, 0, PA_SEEK_RELATIVE) == 0)
            cursor_ += frames;
        if (cursor_ == samples_.size() && drain_ == nullptr && !finished_)
            drain_ = pa_stream_drain(stream_, &PulsePlayback::drained, this);
    }

    // The end, once until a seek: the last sample played, or the stream failed. The stream is corked,
    // as paused, so that a seek afterwards waits for play().
    void report() {
        if (finished_) return;
        // Settled before onFinished_ runs, so the callback finds a playback that has ended. It
        // runs under the loop's lock and must not wait for a thread that needs it.
        finished_ = true;
        wantPlaying_ = false;
        if (stream_ != nullptr && PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) {
            if (pa_operation* cork = pa_stream_cork(stream_, 1, nullptr, nullptr)) pa_operation_unref(cork);
        }
        // report() is reached from C callbacks, through which no exception may pass.
        try {
            if (onFinished_) onFinished_();
        } catch (...) {
            playbackLog().error("the end of a recording could not be reported: " + Log::describe(std::current_exception()));
        }
    }

    static void writable(pa_stream*, std::size_t bytes, void* data) { static_cast<PulsePlayback*>(data)->write(bytes); }

    static void drained(pa_stream*, int success, void* data) {
        auto* self = static_cast<PulsePlayback*>(data);
        if (self->drain_ != nullptr) {
            pa_operation_unref(self->drain_);
            self->drain_ = nullptr;
        }
        if (success != 0) self->report();
    }

    static void streamChanged(pa_stream* stream, void* data) {
        auto* self = static_cast<PulsePlayback*>(data);
        if (pa_stream_get_state(stream) != PA_STREAM_FAILED) return;
        playbackLog().notice("a recording's stream failed " +
                             Log::kv("error", pa_strerror(pa_context_errno(pa_stream_get_context(stream)))));
        self->report();
    }

    std::shared_ptr<Core> core_;
    const std::vector<std::int16_t> samples_;
    const std::uint32_t rate_;
    const std::function<void()> onFinished_;
    pa_stream* stream_ = nullptr;
    pa_operation* drain_ = nullptr;
    std::size_t cursor_ = 0;        // the next frame to write
    double base_ = 0;               // the position of the last seek, seconds
    pa_usec_t baseStreamTime_ = 0;  // the stream's time at the last seek
    bool wantPlaying_ = false;
    bool finished_ = false;
};

} // namespace

void PulseAudioFilePlayer::Core::contextChanged(pa_context* context, void* data) {
    auto* core = static_cast<Core*>(data);
    try {
        const auto state = pa_context_get_state(context);
        if (state == PA_CONTEXT_READY) {
            core->reportedUnreachable = false;
            // Walks a copy: a handler can reach onFinished_, and a playback opened or destroyed
            // there changes `core->playbacks`.
            for (auto* playback : std::vector<PulsePlayback*>(core->playbacks)) playback->serverReady();
        } else if (!PA_CONTEXT_IS_GOOD(state)) {
            core->unreachable(pa_strerror(pa_context_errno(context)));
            for (auto* playback : std::vector<PulsePlayback*>(core->playbacks)) playback->serverLost();
        }
    } catch (...) {
        playbackLog().error("the sound server's state could not be followed: " + Log::describe(std::current_exception()));
    }
}

PulseAudioFilePlayer::PulseAudioFilePlayer(ClipDecoder decodeClip, std::optional<std::string> server)
    : decodeClip_(std::move(decodeClip)), core_(std::make_shared<Core>()) {
    core_->server = std::move(server);
    core_->loop = pa_threaded_mainloop_new();
    if (core_->loop == nullptr || pa_threaded_mainloop_start(core_->loop) < 0) {
        // With no thread running, the loop is freed without a stop. The null `loop` makes open()
        // return nothing, so no playback is created without a loop to lock.
        if (core_->loop != nullptr) pa_threaded_mainloop_free(core_->loop);
        core_->loop = nullptr;
        playbackLog().error("the playback main loop could not start; recordings cannot play");
    }
}

PulseAudioFilePlayer::~PulseAudioFilePlayer() = default;

std::unique_ptr<AudioFilePlayback> PulseAudioFilePlayer::open(const std::filesystem::path& file,
                                                              std::function<void()> onFinished) {
    if (core_->loop == nullptr) return nullptr;
    auto bytes = readBounded(file, maxFileBytes);
    if (!bytes) return nullptr;
    // Anything but RIFF data must go through the decoder, whose result is parsed as WAV as well;
    // without a decoder it cannot be opened.
    if (!bytes->starts_with("RIFF")) {
        bytes = decodeClip_ ? decodeClip_(*bytes) : std::nullopt;
        if (!bytes) return nullptr;
    }
    auto wav = FlacEncoder::parseCanonicalWAV(*bytes);
    // duration() divides by the rate, so 0 must not get through, and PulseAudio takes no rate
    // above PA_RATE_MAX.
    if (!wav || wav->samples.empty() || wav->sampleRate <= 0 || wav->sampleRate > PA_RATE_MAX) return nullptr;
    {
        PulseLoopLock lock{core_->loop};
        std::lock_guard guard(lock);
        // Connecting here, without waiting for the outcome, gives the server time to answer before
        // play().
        core_->ensureConnecting();
    }
    return std::make_unique<PulsePlayback>(core_, std::move(wav->samples), static_cast<std::uint32_t>(wav->sampleRate),
                                           std::move(onFinished));
}

} // namespace scrivet
