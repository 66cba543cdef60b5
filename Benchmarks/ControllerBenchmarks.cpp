// The take controller's main-thread costs over the tests' harness (capture engine on fake hardware,
// a store in a temporary folder, fakes for its neighbours): the start of a take (plain and durable),
// the capture thread's handlers of one 20 ms buffer and that buffer's hop to the main thread, the
// pipeline events of a take's run (each a hop from the run's worker to the main thread), the
// finishing of a paste while the clipboard holds several megabytes of accented text, and one sample
// of the paste check against an accessibility peer that takes 2 ms per read. What waits (the threads'
// hops, the stats file's write, the slow peer) is main-thread time too, so those are timed by the wall
// clock.

#include "SpeechLikeAudio.hpp"
#include "ScrivetMac/Controller/ControllerHarness.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

using namespace scrivet;
using namespace std::chrono_literals;
using test::ControllerHarness;
using Destination = DictationController::TakeDestination;

constexpr std::size_t bufferSamples = 320; // 20 ms at 16 kHz

std::unique_ptr<ControllerHarness> makeHarness() {
    return std::make_unique<ControllerHarness>([](const std::string& what) {
        std::fprintf(stderr, "controller benchmark: %s\n", what.c_str());
        std::abort();
    });
}

// Dictated text with accents, names, addresses and numbers, repeated to `bytes`.
std::string accentedText(std::size_t bytes) {
    static const std::string paragraph =
        "Grüße an Zoë Ødegård und José Núñez — bitte die Rechnung Nr. 2026-0417 an "
        "françois.lefèvre@exemple.fr schicken; Treffen in der Mühlenstraße 12, 04109 Leipzig, "
        "am Dienstag um 14:30. Łukasz bringt die Unterlagen für Ærøskøbing mit. ";
    std::string out;
    out.reserve(bytes + paragraph.size());
    while (out.size() < bytes) out += paragraph;
    return out;
}

// An accessibility peer that answers like the fake but takes 2 ms for every read, as a busy
// application does.
class SlowAccessibility final : public Accessibility {
public:
    explicit SlowAccessibility(Accessibility& inner) : inner_(inner) {}
    bool isTrusted() const override { return inner_.isTrusted(); }
    FocusedElementResult focusedElement(Duration timeout) override {
        pause();
        return inner_.focusedElement(timeout);
    }
    FocusedElementResult focusedElementOfApplication(std::int32_t pid, Duration timeout) override {
        pause();
        return inner_.focusedElementOfApplication(pid, timeout);
    }
    AccessibilityElementRef focusedWindowOfApplication(std::int32_t pid, Duration timeout) override {
        pause();
        return inner_.focusedWindowOfApplication(pid, timeout);
    }
    AccessibilityElementRef windowOf(const AccessibilityElement& element, Duration timeout) override {
        pause();
        return inner_.windowOf(element, timeout);
    }
    std::optional<std::string> stringAttribute(const AccessibilityElement& element, AccessibilityAttribute attribute,
                                               Duration timeout) override {
        pause();
        return inner_.stringAttribute(element, attribute, timeout);
    }
    std::optional<AccessibilityTextRange> selectedTextRange(const AccessibilityElement& element,
                                                            Duration timeout) override {
        pause();
        return inner_.selectedTextRange(element, timeout);
    }
    std::optional<AccessibilityRect> boundsForRange(const AccessibilityElement& element, AccessibilityTextRange range,
                                                    Duration timeout) override {
        pause();
        return inner_.boundsForRange(element, range, timeout);
    }
    std::optional<AccessibilityPoint> geometry(const AccessibilityElement& element, AccessibilityGeometry what,
                                               Duration timeout) override {
        pause();
        return inner_.geometry(element, what, timeout);
    }
    bool isValueSettable(const AccessibilityElement& element, Duration timeout) override {
        pause();
        return inner_.isValueSettable(element, timeout);
    }
    bool setValue(const AccessibilityElement& element, std::string_view value, Duration timeout) override {
        pause();
        return inner_.setValue(element, value, timeout);
    }

private:
    static void pause() { std::this_thread::sleep_for(2ms); }
    Accessibility& inner_;
};

// start() on the main thread, up to its return (the destination reads run on workers); arg 1 opens a
// durable capture too.
void BM_ControllerStart(benchmark::State& state) {
    auto h = makeHarness();
    h->makeController(state.range(0) == 1);
    for (auto _ : state) {
        h->controller->start(Destination::focusedApp(), "bench");
        state.PauseTiming();
        h->settle();
        h->controller->cancelDictation("bench", CaptureTakeOutcome::cancelled);
        h->settle();
        h->logSink->clear();
        h->durability->calls.clear();
        h->durability->callTakeIDs.clear();
        h->durability->recipes.clear();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ControllerStart)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);

// 20 ms buffers of speech-like audio, round and round ten seconds of it.
class SpeechBuffers {
public:
    std::span<const float> next() {
        if (at_ + bufferSamples > speech_.size()) at_ = 0;
        const std::span<const float> buffer(speech_.data() + at_, bufferSamples);
        at_ += bufferSamples;
        return buffer;
    }

private:
    std::vector<float> speech_ = bench::speechLike(10.0);
    std::size_t at_ = 0;
};

// A harness whose controller records a take.
std::unique_ptr<ControllerHarness> recordingHarness() {
    auto h = makeHarness();
    h->makeController();
    h->startTake();
    return h;
}

// Ends the recording take and begins a new one (outside the timing).
void restartTake(ControllerHarness& h) {
    h.mainQueue.runUntilIdle();
    h.controller->cancelDictation("bench", CaptureTakeOutcome::cancelled);
    h.startTake();
    h.logSink->clear();
}

// The capture thread's handlers of one 20 ms buffer of a recording take: level, listen watchdog and
// the post to the main thread; the chunked session's append. Every 10 s of audio the main thread
// catches up and a new take begins (a take's chunked session keeps its audio).
void BM_CaptureBufferHandlers(benchmark::State& state) {
    auto h = recordingHarness();
    SpeechBuffers speech;
    auto onSamples = h->capture->onSamples;
    auto onCanonical = h->capture->onCanonicalSamples;
    std::size_t pending = 0;
    for (auto _ : state) {
        const auto buffer = speech.next();
        onSamples(buffer);
        onCanonical(buffer);
        if (++pending == 500) {
            state.PauseTiming();
            restartTake(*h);
            pending = 0;
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
    h->mainQueue.runUntilIdle();
    h->controller->cancelDictation("bench", CaptureTakeOutcome::cancelled);
}
BENCHMARK(BM_CaptureBufferHandlers);

// The main thread's share of a buffer: the hops of one second of capture (50 buffers) are drained.
// A new take begins every 100 s of audio, long before the watchdog's take limit.
void BM_BufferMainThreadHop(benchmark::State& state) {
    auto h = recordingHarness();
    SpeechBuffers speech;
    auto onSamples = h->capture->onSamples;
    constexpr int perSecond = 50;
    int seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (++seconds % 100 == 0) restartTake(*h);
        for (int i = 0; i < perSecond; ++i) onSamples(speech.next());
        state.ResumeTiming();
        h->mainQueue.runUntilIdle();
    }
    state.SetItemsProcessed(state.iterations() * perSecond);
    h->controller->cancelDictation("bench", CaptureTakeOutcome::cancelled);
}
BENCHMARK(BM_BufferMainThreadHop)->Unit(benchmark::kMicrosecond);

// A take's run: partials, the final transcript, 200 clean-up deltas of accented words and the
// completion, each handed from the run's worker to the main thread; per event.
void BM_PipelineEvents(benchmark::State& state) {
    auto h = makeHarness();
    h->makeController(state.range(0) == 1);
    std::vector<PipelineEvent> events;
    std::string partial;
    for (int i = 0; i < 20; ++i) events.push_back(PipelineEvent::partial(partial += "grüße an zoë "));
    events.push_back(PipelineEvent::finalTranscript(partial));
    events.push_back(PipelineEvent::cleaningStarted());
    for (int i = 0; i < 200; ++i) events.push_back(PipelineEvent::cleanedDelta(i % 2 ? "Zoë " : "Ødegård, "));
    events.push_back(PipelineEvent::completed(ControllerHarness::result("Grüße an Zoë Ødegård.")));
    for (auto _ : state) {
        state.PauseTiming();
        h->record(25);
        const auto run = h->nextRun();
        state.ResumeTiming();
        for (const auto& event : events) run->continuation.yield(event);
        run->continuation.finish();
        if (!h->runUntil([&] { return !h->controller->hasRunTask(); })) std::abort();
        state.PauseTiming();
        h->settle();
        h->logSink->clear();
        h->finishing->insertions.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(events.size()));
}
BENCHMARK(BM_PipelineEvents)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);

// finishInsertion of a dictated paragraph into the focused field by paste, the clipboard holding
// arg bytes of accented text that the paste snapshots and restores.
void BM_FinishInsertionPaste(benchmark::State& state) {
    auto h = makeHarness();
    h->ownFinishing = true;
    h->makeController();
    h->keys.onPost = [&h](char letter) {
        if (letter != 'v') return;
        const auto text = h->pasteboard.plainText();
        const auto value = h->accessibility.field(h->field).value;
        if (text && value) h->accessibility.setValue(h->field, *value + *text);
    };
    const std::string clipboard = accentedText(static_cast<std::size_t>(state.range(0)));
    TakeFinishing::Insertion insertion;
    insertion.raw = "grüße an zoë ødegård und josé núñez";
    insertion.cleaned = "Grüße an Zoë Ødegård und José Núñez, bis Dienstag in der Mühlenstraße 12.";
    insertion.preTransformCleaned = insertion.cleaned;
    insertion.usedLLM = true;
    insertion.wav = std::string(44 + 5 * 32'000, '\0');
    insertion.modeOverride = "polished";
    for (auto _ : state) {
        state.PauseTiming();
        h->accessibility.setValue(h->field, "Liebe Zoë, ");
        h->pasteboard.copyFromElsewhere(clipboard);
        insertion.generation = h->controller->generation();
        state.ResumeTiming();
        if (!h->controller->finishInsertion(insertion)) std::abort();
        state.PauseTiming();
        h->advance(3000ms); // the clipboard's restore, the paste check and the return to idle
        h->logSink->clear();
        h->history->commits.clear();
        state.ResumeTiming();
    }
    if (h->pasteboard.plainText() != clipboard) std::abort(); // the user's clipboard came back
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FinishInsertionPaste)->Arg(0)->Arg(4 << 20)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The paste check's three samples of a readable field whose accessibility peer takes 2 ms a read;
// per sample (each runs on the main thread).
void BM_PasteCheckSampleSlowPeer(benchmark::State& state) {
    auto h = makeHarness();
    h->ownFinishing = true;
    SlowAccessibility slow(h->accessibility);
    h->adjustDependencies = [&slow](DictationController::Dependencies& deps) { deps.accessibility = &slow; };
    h->makeController();
    h->accessibility.setValue(h->field, "Liebe Zoë, bis Dienstag.");
    for (auto _ : state) {
        state.PauseTiming();
        TextInserter::InsertionContext context;
        context.element = h->field;
        context.insertedText = "bis Dienstag.";
        context.preValue = "Liebe Zoë, ";
        context.app = TextInserter::InsertionTarget{4242, "org.example.Mail"};
        context.role = "AXTextArea";
        context.dispatchedAt = h->clock->uptimeNanos();
        auto landing = std::make_shared<LandingEvidence>(context.preValue, context.insertedText);
        h->controller->verifyPasteLanded(h->controller->generation(), context, landing, nullptr,
                                         std::string("6b0f3c1e-2a4d-4e8f-9c7b-1d2e3f4a5b6c"), false);
        state.ResumeTiming();
        for (auto step : {150ms, 450ms, 900ms}) h->advance(step);
        state.PauseTiming();
        h->logSink->clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 3);
}
BENCHMARK(BM_PasteCheckSampleSlowPeer)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
