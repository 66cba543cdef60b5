/*
 * Decodes speech on one thread, fed by requests and tasks through a shared Core and its mutex.
 * Audio goes into a request's ring; recognitionTask places a task in `next`, and run() takes it
 * up, loads the decoder if needed, drains the ring in chunks and calls the handler. Decoding,
 * loading and handler calls happen outside the mutex, so appending audio does not wait for them.
 * Requests and tasks hold the Core by shared pointer and may outlive the recognizer.
 */
#include "Platform/Linux/Speech/OnDeviceSpeechRecognizer.hpp"

#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/RequiredDependency.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <string>
#include <vector>

namespace scrivet {

namespace {

const Log speechLog("com.scrivet.mac", "speech");

// The most the thread decodes between two looks at its task: 200 ms of audio.
constexpr std::size_t chunkSamples = 3'200;

// A request's audio: a ring of the newest samples. Guarded by Core::mutex.
struct RequestState {
    // The ring has at least one slot, as push and pop take indices modulo its size and zero would
    // divide by zero.
    explicit RequestState(std::size_t capacity, bool partials) : ring(std::max<std::size_t>(capacity, 1)), reportPartials(partials) {}

    // Copies the samples in, dropping the oldest ones that no longer fit.
    void push(std::span<const float> samples) {
        const std::size_t capacity = ring.size();
        // The new samples alone fill the ring, so all that was queued goes too. With capacity 5, 2
        // queued and 8 arriving, 2 + 3 are dropped and the last 5 stay.
        if (samples.size() >= capacity) {
            dropped += count + (samples.size() - capacity);
            samples = samples.subspan(samples.size() - capacity);
            head = 0;
            count = 0;
        } else if (count + samples.size() > capacity) {
            // Only the excess goes, from the oldest end. With capacity 5, head 0, 3 queued and 3
            // arriving, the overflow is 1: head becomes 1 and count 2, the tail is slot 3, two
            // samples fill slots 3 and 4, and the third wraps to slot 0.
            const std::size_t overflow = count + samples.size() - capacity;
            head = (head + overflow) % capacity;
            count -= overflow;
            dropped += overflow;
        }
        const std::size_t tail = (head + count) % capacity;
        const std::size_t first = std::min(samples.size(), capacity - tail);
        std::copy_n(samples.begin(), first, ring.begin() + static_cast<std::ptrdiff_t>(tail));
        std::copy(samples.begin() + static_cast<std::ptrdiff_t>(first), samples.end(), ring.begin());
        count += samples.size();
    }
    // Moves up to `most` of the oldest samples out.
    void pop(std::vector<float>& out, std::size_t most) {
        // Appends to `out` without clearing it; run() empties its buffer before each pass.
        const std::size_t n = std::min(most, count);
        for (std::size_t i = 0; i < n; ++i) out.push_back(ring[(head + i) % ring.size()]);
        head = (head + n) % ring.size();
        count -= n;
    }
    // No more audio is accepted, and what is queued is let go.
    void close() {
        ended = true;
        count = 0;
    }

    std::vector<float> ring;
    std::size_t head = 0;
    std::size_t count = 0;
    // Total over the request's life; it is not reset when audio is popped.
    std::uint64_t dropped = 0;
    // Once set, append() ignores further audio. Samples may still be queued after endAudio(), but
    // not after close().
    bool ended = false;
    const bool reportPartials;
};

// The request and handler are set before the task is shared and stay as they are, so run() can
// call the handler without the mutex.
struct TaskState {
    std::shared_ptr<RequestState> request;
    SpeechRecognizer::ResultHandler handler;
    // Guarded by Core::mutex.
    bool cancelled = false;
    // True from just before a handler call until it has returned; cancel() waits for it to clear.
    bool delivering = false;
};

// Clamping first keeps the product within 16 bits: 1.5 and 1.0 both give 32767, -1.0 gives -32767,
// and 0.5 gives 16384, as 16383.5 rounds away from zero.
std::int16_t pcm16(float sample) {
    const float clamped = std::clamp(sample, -1.0f, 1.0f);
    return static_cast<std::int16_t>(std::lround(clamped * 32767.0f));
}

} // namespace

// Also the queue of the recognizer's thread, where the release timer's firing runs.
struct OnDeviceSpeechRecognizer::Core final : WorkQueue {
    // Guards `stopping`, `next`, `running` and `posted`, and also the rings of the requests and
    // the flags of the tasks.
    std::mutex mutex;
    std::condition_variable wake;      // the thread: audio, a new task, a cancel, posted work, the end
    std::condition_variable delivered; // cancel(): a handler call has returned
    bool stopping = false;
    std::thread::id thread;
    std::shared_ptr<TaskState> next;    // made, not yet begun by the thread
    std::shared_ptr<TaskState> running; // being decoded
    std::vector<std::function<void()>> posted; // run by the thread between two steps
    std::atomic<bool> available{true};
    CancelSource stopLoading; // asked by the recognizer's end

    // Work still queued when the recognizer stops is dropped without running, as the thread looks
    // at `stopping` first.
    void post(std::function<void()> work) override {
        {
            std::lock_guard guard(mutex);
            posted.push_back(std::move(work));
        }
        wake.notify_one();
    }
    bool isCurrent() const override { return std::this_thread::get_id() == thread; }

    // Marks the task cancelled and stops its audio. Under the mutex.
    static void cancelLocked(TaskState& task) {
        // Closing the request alone would look like a normal end of audio, and the thread would
        // deliver final words; the flag prevents that.
        task.cancelled = true;
        task.request->close();
    }
};

namespace {

class RecognitionRequest final : public SpeechRecognitionRequest {
public:
    RecognitionRequest(std::shared_ptr<OnDeviceSpeechRecognizer::Core> core, std::shared_ptr<RequestState> state)
        : state(std::move(state)), core_(std::move(core)) {}

    const std::shared_ptr<RequestState> state;

    void append(std::span<const float> samples) override {
        if (samples.empty()) return;
        {
            std::lock_guard guard(core_->mutex);
            if (state->ended) return;
            state->push(samples);
        }
        core_->wake.notify_one();
    }
    void endAudio() override {
        {
            std::lock_guard guard(core_->mutex);
            if (state->ended) return;
            // Leaves the queued samples in place: the thread decodes them all before it ends the
            // utterance.
            state->ended = true;
        }
        core_->wake.notify_one();
    }

private:
    std::shared_ptr<OnDeviceSpeechRecognizer::Core> core_;
};

// Destroying this handle does not cancel the task, whose state the Core holds as well.
class RecognitionTask final : public SpeechRecognitionTask {
public:
    RecognitionTask(std::shared_ptr<OnDeviceSpeechRecognizer::Core> core, std::shared_ptr<TaskState> state)
        : core_(std::move(core)), state_(std::move(state)) {}

    void cancel() override {
        std::unique_lock lock(core_->mutex);
        OnDeviceSpeechRecognizer::Core::cancelLocked(*state_);
        core_->wake.notify_one();
        // A handler calling cancel() runs on the recognizer's thread: nothing to wait for.
        if (std::this_thread::get_id() == core_->thread) return;
        // Waiting frees the mutex, which the thread needs to clear the flag. A caller must not
        // hold a lock that the handler takes, or both would wait for ever.
        core_->delivered.wait(lock, [&] { return !state_->delivering; });
    }

private:
    std::shared_ptr<OnDeviceSpeechRecognizer::Core> core_;
    std::shared_ptr<TaskState> state_;
};

} // namespace

OnDeviceSpeechRecognizer::OnDeviceSpeechRecognizer(Options options)
    : options_(std::move(options)), clock_(requiredClock(options_.clock, "OnDeviceSpeechRecognizer")),
      core_(std::make_shared<Core>()) {
    // Started in the body, once the options, clock and Core that run() uses exist.
    thread_ = std::thread([this] { run(); });
}

// The flag and the cancels come before the wake, so the thread sees them and starts no further
// handler call. This must not run on the recognizer's own thread, from a handler for example,
// since a thread cannot join itself.
OnDeviceSpeechRecognizer::~OnDeviceSpeechRecognizer() {
    {
        std::lock_guard guard(core_->mutex);
        core_->stopping = true;
        if (core_->next) Core::cancelLocked(*core_->next);
        if (core_->running) Core::cancelLocked(*core_->running);
    }
    // A load under way gives up (its child is killed and reaped) rather than keeping the end waiting.
    core_->stopLoading.request_stop();
    core_->wake.notify_one();
    thread_.join();
}

bool OnDeviceSpeechRecognizer::isAvailable() const { return core_->available.load(); }

// The request is tied to no task yet: audio appended before recognitionTask() waits in its ring.
// The second argument is ignored, as all decoding here is local.
std::shared_ptr<SpeechRecognitionRequest> OnDeviceSpeechRecognizer::makeRequest(bool reportPartialResults, bool) {
    return std::make_shared<RecognitionRequest>(core_, std::make_shared<RequestState>(options_.queueCapacity, reportPartialResults));
}

std::shared_ptr<SpeechRecognitionTask> OnDeviceSpeechRecognizer::recognitionTask(
    std::shared_ptr<SpeechRecognitionRequest> request, ResultHandler handler) {
    auto ours = std::dynamic_pointer_cast<RecognitionRequest>(request);
    // A request of another type gets a placeholder state. Its task is returned already cancelled,
    // is never queued, and its handler is never called.
    auto requestState = ours ? ours->state : std::make_shared<RequestState>(1, false);
    auto state = std::make_shared<TaskState>(TaskState{requestState, std::move(handler)});
    {
        std::lock_guard guard(core_->mutex);
        if (!ours || !state->handler) {
            Core::cancelLocked(*state);
        } else {
            // One decoder, one task: the previous take's task ends here.
            if (core_->next) Core::cancelLocked(*core_->next);
            // The running task must be cancelled for the new one to start, since run() looks at
            // `next` only when it has no task. A task replaced while still in `next` never begins.
            if (core_->running) Core::cancelLocked(*core_->running);
            core_->next = state;
        }
    }
    core_->wake.notify_one();
    return std::make_shared<RecognitionTask>(core_, std::move(state));
}

// Each pass of the loop chooses one step under the mutex and carries it out after letting go of
// it. The locals belong to this thread alone and need no lock.
void OnDeviceSpeechRecognizer::run() {
    pthread_setname_np(pthread_self(), "scrivet-speech");
    {
        std::lock_guard guard(core_->mutex);
        core_->thread = std::this_thread::get_id();
    }
    // Loaded at the first task: an app that never records never reads the model. It is let go after
    // a quiet while and loaded again by the next task, whose audio waits in its queue meanwhile.
    std::unique_ptr<SpeechDecoder> decoder;
    bool loaded = false;
    std::unique_ptr<Clock::Timer> releaseTimer;
    bool releaseDue = false;
    // Armed when a task ends, before its last words are delivered; a new task disarms it.
    const auto armRelease = [&] {
        if (!decoder || options_.releaseAfter <= Duration::zero()) return;
        releaseDue = false;
        // The firing only sets a flag, through the Core's queue; the loop does the release itself,
        // where it can see whether a task is running.
        releaseTimer = clock_.schedule(options_.releaseAfter, std::nullopt, *core_, [&releaseDue] { releaseDue = true; });
    };
    const auto release = [&] {
        releaseTimer.reset();
        releaseDue = false;
        // The decoder is destroyed before `afterRelease` runs, so that the callback can hand the
        // freed memory back to the system.
        decoder.reset();
        loaded = false;
        speechLog.info("event=speech_model_released");
        if (options_.afterRelease) options_.afterRelease();
    };
    const auto load = [&] {
        // Set before the attempt, so a failed load is not repeated: later tasks find no decoder
        // and get the error at once. Only a release clears it, and that needs a decoder.
        loaded = true;
        try {
            decoder = options_.loadDecoder ? options_.loadDecoder(core_->stopLoading.get_token()) : nullptr;
        } catch (const CancellationError&) {
            speechLog.info("event=speech_model_load_stopped");
        } catch (...) {
            speechLog.error("event=speech_model_load_failed " + Log::kv("error", Log::describe(std::current_exception())));
        }
        if (!decoder) core_->available = false;
    };

    // Calls the task's handler unless it was cancelled; cancel() waits for a call under way.
    const auto deliver = [this](TaskState& task, const std::optional<std::string>& text,
                                const std::optional<std::string>& error) {
        {
            // The check and the mark share one lock: a cancel() either comes first and prevents
            // the call, or sees `delivering` and waits.
            std::lock_guard guard(core_->mutex);
            if (task.cancelled) return;
            task.delivering = true;
        }
        // The handler runs without the mutex, so it may itself call cancel() or append(). An
        // exception stops here; otherwise it would end the program, as nothing further up the
        // thread catches it.
        try {
            task.handler(text, error);
        } catch (...) {
            speechLog.error("event=speech_handler_failed " + Log::kv("error", Log::describe(std::current_exception())));
        }
        {
            std::lock_guard guard(core_->mutex);
            task.delivering = false;
        }
        core_->delivered.notify_all();
    };

    std::shared_ptr<TaskState> task;
    // Refuses further audio for the request and clears `task`, which lets the loop take up `next`.
    const auto finish = [this, &task] {
        std::lock_guard guard(core_->mutex);
        task->request->close();
        if (core_->running == task) core_->running = nullptr;
        task = nullptr;
    };
    std::vector<float> floats;
    std::vector<std::int16_t> pcm;
    std::string lastText;
    std::uint64_t lastCheck = 0;
    bool loggedDrop = false;
    const auto interval = static_cast<std::uint64_t>(options_.partialInterval.count());

    std::vector<std::function<void()>> postedWork;
    for (;;) {
        enum class Step { stop, posted, begin, cancelled, audio } step;
        bool ended = false;
        bool partials = false;
        std::uint64_t dropped = 0;
        floats.clear();
        {
            std::unique_lock lock(core_->mutex);
            // Stopping outranks posted work, and a cancel outranks queued audio, so a cancelled
            // task is not decoded further.
            core_->wake.wait(lock, [&] {
                if (core_->stopping || !core_->posted.empty()) return true;
                if (!task) return core_->next != nullptr;
                return task->cancelled || task->request->count > 0 || task->request->ended;
            });
            if (core_->stopping) {
                step = Step::stop;
            } else if (!core_->posted.empty()) {
                // `postedWork` is empty here, so the swap empties the queue. The work then runs
                // without the mutex and may post more.
                postedWork.swap(core_->posted);
                step = Step::posted;
            } else if (!task) {
                task = std::move(core_->next);
                core_->running = task;
                step = Step::begin;
            } else if (task->cancelled) {
                step = Step::cancelled;
            } else {
                task->request->pop(floats, chunkSamples);
                // True only once the ring is drained. With 8,000 samples left at endAudio(), the
                // passes take 3,200, 3,200 and 1,600, and the third one ends the task.
                ended = task->request->ended && task->request->count == 0;
                partials = task->request->reportPartials;
                dropped = task->request->dropped;
                step = Step::audio;
            }
        }
        if (step == Step::stop) break;
        if (step == Step::posted) {
            for (auto& work : postedWork) work();
            postedWork.clear();
            // A firing queued just as a task began finds `task` set and releases nothing;
            // armRelease clears the flag when that task ends.
            if (releaseDue && !task && decoder) release();
            continue;
        }
        if (step == Step::begin) {
            releaseTimer.reset();
            releaseDue = false;
            if (!loaded) load();
            if (!decoder) {
                deliver(*task, std::nullopt, "the on-device speech model could not be loaded");
                finish();
                continue;
            }
            decoder->startUtterance();
            lastText.clear();
            // Counting from the start of the utterance holds back the first partial result for a
            // full interval.
            lastCheck = clock_.uptimeNanos();
            loggedDrop = false;
            continue;
        }
        if (step == Step::cancelled) {
            armRelease();
            // The decoder exists here, as a task whose load failed was finished in its first step.
            // The words it returns are discarded.
            decoder->endUtterance();
            finish();
            continue;
        }
        // Logged once per task, with the count dropped so far, which may still grow.
        if (dropped > 0 && !loggedDrop) {
            loggedDrop = true;
            speechLog.notice("event=speech_queue_full " + Log::kv("dropped_samples", static_cast<std::int64_t>(dropped)));
        }
        pcm.resize(floats.size());
        std::transform(floats.begin(), floats.end(), pcm.begin(), pcm16);
        decoder->process(pcm);
        if (ended) {
            armRelease();
            const auto words = decoder->endUtterance();
            // If nothing was recognized, the handler gets no final call at all.
            if (!words.empty()) deliver(*task, words, std::nullopt);
            finish();
            continue;
        }
        if (!partials) continue;
        const auto now = clock_.uptimeNanos();
        if (now - lastCheck < interval) continue;
        // Moved on even if the words turn out unchanged, so the decoder is asked at most once an
        // interval. At 200 ms, after a check at 0, a chunk at 150 ms is passed over and one at 210
        // ms is checked.
        lastCheck = now;
        auto words = decoder->hypothesis();
        if (words.empty() || words == lastText) continue;
        lastText = words;
        deliver(*task, words, std::nullopt);
    }
    if (task && decoder) decoder->endUtterance();
    // Dropped by hand because its callback refers to `releaseDue`, which is declared later and
    // would be destroyed before the timer.
    releaseTimer.reset();
}

} // namespace scrivet
