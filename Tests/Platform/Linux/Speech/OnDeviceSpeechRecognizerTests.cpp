// The on-device recognizer's thread, queue and tasks over a fake decoder: when words are reported,
// what a cancel or a new take cuts off, the bounded queue and its log line.
#include "Platform/Linux/Speech/OnDeviceSpeechRecognizer.hpp"

#include "Support/FakeSpeechDecoder.hpp"
#include "Support/KitTesting.hpp"

#include "ScrivetMac/Audio/PartialsRecognizer.hpp"

#include "ScrivetCore/Support/Log.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <numeric>
#include <stdexcept>
#include <thread>

namespace scrivet {
namespace {

using testsupport::FakeSpeechDecoder;
using testsupport::FakeSpeechDecoderState;
using OneRecognizer = testsupport::OneSpeechRecognizer;

// At 320 samples per 20 ms, one millisecond is 16 samples, so the 3,200-sample buffers appended in
// the tests below are 200 ms each.
constexpr std::size_t bufferSamples = 320; // 20 ms

// What a task's handler received, in order.
struct Results {
    // Guards both vectors while handler calls may still come. Tests that read the fields without
    // it do so once they expect no further call, mostly after the recognizer has been destroyed.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> texts;
    std::vector<std::string> errors;

    // The handler keeps a bare pointer to these results, so they must outlive the last call to it.
    // Declare them before the request and the task that use them.
    SpeechRecognizer::ResultHandler handler() {
        return [this](const std::optional<std::string>& text, const std::optional<std::string>& error) {
            // Told under the lock: a waiter that has its count may end these results as soon as it wakes.
            std::lock_guard guard(mutex);
            if (text) texts.push_back(*text);
            if (error) errors.push_back(*error);
            changed.notify_all();
        };
    }
    // Counts texts and errors together, so an unexpected error also wakes the waiter instead of
    // costing it the full 20 seconds. Results that came before the call count too, and a count of
    // 0 returns at once.
    bool waitForCount(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return texts.size() + errors.size() >= count; });
    }
    std::vector<std::string> textsNow() {
        std::lock_guard guard(mutex);
        return texts;
    }
};

// Each decoder the recognizer loads works on the one shared fake state, so scripts, counts and
// recorded samples carry on when a decoder is released and another one loaded.
struct Harness {
    // The default capacity of 160'000 samples is ten seconds of audio, far more than the tests
    // that use it append, so nothing is dropped unless a test asks for a small queue.
    explicit Harness(std::size_t capacity = 160'000, Duration releaseAfter = {}) {
        recognizer = std::make_unique<OnDeviceSpeechRecognizer>(OnDeviceSpeechRecognizer::Options{
            .loadDecoder =
                [state = fake, loads = loads](const CancelToken&) {
                    // Atomic because the load runs on the recognizer's side while the test thread
                    // reads the count.
                    ++*loads;
                    return std::make_unique<FakeSpeechDecoder>(state);
                },
            .clock = &fake->clock,
            .queueCapacity = capacity,
            .releaseAfter = releaseAfter,
            .afterRelease = [released = released] { ++*released; }});
    }
    // Samples whose 16-bit values count up from `first`.
    static std::vector<float> ramp(int first, std::size_t count) {
        std::vector<float> samples(count);
        // Dividing by 32767 makes each sample come out of the decoder's 16-bit conversion as its
        // own number: ramp(321, 320) is recorded as 321 to 640. A lost, repeated or reordered
        // sample therefore shows by value. Values must stay within 32767.
        for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<float>(first + static_cast<int>(i)) / 32767.0f;
        return samples;
    }
    // Feeds `ms` of audio in 20 ms buffers, each decoded before the next is appended.
    void feed(SpeechRecognitionRequest& request, int ms) {
        // A length that is no multiple of 20 is rounded up to whole buffers: 250 ms would feed 13
        // buffers, or 260 ms.
        for (int at = 0; at < ms; at += 20) {
            std::size_t target = 0;
            {
                std::lock_guard guard(fake->mutex);
                // The target is read before the append, since the decoder may process the buffer
                // at once. It is right only if earlier audio has already been decoded, and the
                // gate must be open or the wait below runs out.
                target = fake->processedTotal + bufferSamples;
            }
            request.append(std::vector<float>(bufferSamples, 0.01f));
            // A failed ASSERT leaves only this function; the calling test goes on and fails at its
            // own checks.
            ASSERT_TRUE(fake->waitUntil([&] { return fake->processedTotal >= target; }));
        }
    }

    // One whole take of `ms` of audio: its final words have arrived when this returns.
    void take(int ms) {
        // Declared before the request and the task so that it is destroyed after them, as their
        // handler points into it.
        Results results;
        auto request = recognizer->makeRequest(true, true);
        auto task = recognizer->recognitionTask(request, results.handler());
        feed(*request, ms);
        request->endAudio();
        // Waits for a single result, which is the final only when the take gives no partial words
        // first. A script that yields partials would need a higher count here.
        ASSERT_TRUE(results.waitForCount(1));
        EXPECT_EQ(results.textsNow().back(), fake->finalWords);
    }
    int destroyed() const {
        std::lock_guard guard(fake->mutex);
        return fake->destroyed;
    }

    // Holds the manual clock that the recognizer is given by plain pointer, so it has to live at
    // least as long as the recognizer.
    std::shared_ptr<FakeSpeechDecoderState> fake = std::make_shared<FakeSpeechDecoderState>();
    std::shared_ptr<std::atomic<int>> loads = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> released = std::make_shared<std::atomic<int>>(0);
    // Declared last and so destroyed first, while the fake state and its clock still exist.
    std::unique_ptr<OnDeviceSpeechRecognizer> recognizer;
};

// Words are checked every 200 ms of audio. In the first case the checks fall at 200 and 400 ms and
// find "a b c" and "a b c d e"; the words of 0, 100 and 300 ms are never reported by themselves.
// In the third case "a b" appears at 250 ms, after the only check in 300 ms of audio, so it
// arrives as the final.
TEST(OnDeviceSpeechRecognizerTest, WordsAreReportedAtMostEveryIntervalOnlyWhenChangedAndFinallyAfterEndAudio) {
    struct Case {
        const char* name;
        // Each pair is a position in the audio, in milliseconds, and the words heard from there
        // until the next pair.
        std::vector<std::pair<int, std::string>> script;
        int audioMs;
        bool partials;
        std::string finalWords;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases{
        {"words changing every 100 ms are reported at the 200 ms checks",
         {{0, "a"}, {100, "a b"}, {200, "a b c"}, {300, "a b c d"}, {400, "a b c d e"}},
         500, true, "a b c d e f", {"a b c", "a b c d e", "a b c d e f"}},
        {"unchanged words are not reported again", {{0, "hello"}}, 700, true, "hello there", {"hello", "hello there"}},
        {"words heard after the last check wait for the final", {{0, "a"}, {250, "a b"}}, 300, true, "a b", {"a", "a b"}},
        {"silence reports nothing, not even an empty final", {}, 500, true, "", {}},
        {"a request without partials gets the final only", {{0, "hello"}}, 500, false, "hello", {"hello"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new harness for each case starts the utterance counts at zero, so the checks for
        // exactly 1 below hold for every case.
        Harness harness;
        harness.fake->script = c.script;
        harness.fake->finalWords = c.finalWords;
        Results results;
        auto request = harness.recognizer->makeRequest(c.partials, true);
        auto task = harness.recognizer->recognitionTask(request, results.handler());
        harness.feed(*request, c.audioMs);
        request->endAudio();
        // For the silent case this is the only real wait, as waiting for zero results returns at
        // once.
        ASSERT_TRUE(harness.fake->waitUntil([&] { return harness.fake->ended == 1; }));
        // The final is delivered after the utterance ended; a recognizer destroyed first cancels it.
        results.waitForCount(c.expected.size());
        // Destroying the recognizer first means no handler call can still be adding to the
        // results, which are then read without their lock.
        harness.recognizer.reset();
        EXPECT_EQ(results.texts, c.expected);
        EXPECT_TRUE(results.errors.empty());
        EXPECT_EQ(harness.fake->utterances, 1);
        EXPECT_EQ(harness.fake->ended, 1);
    }
}

// All four endings start from the same state: one partial reported, one buffer held inside the
// decoder and one still queued. Only endAudio may let that audio produce words; the other three
// must leave the first task with its single partial.
TEST(OnDeviceSpeechRecognizerTest, ATaskEndsItsUtteranceOnceAndNothingArrivesAfterItIsCancelled) {
    enum class End { endAudio, cancel, endAudioThenCancel, nextTask };
    struct Case {
        const char* name;
        End end;
        std::size_t resultsOfTheFirstTask; // after its first partial
    };
    const std::vector<Case> cases{
        {"endAudio delivers the rest and the final", End::endAudio, 3},
        {"cancel", End::cancel, 1},
        {"endAudio then cancel, as a take's stop does", End::endAudioThenCancel, 1},
        {"the next task", End::nextTask, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness harness;
        // The fake puts the number of the utterance in place of {n}, so a text shows which task's
        // audio it came from.
        harness.fake->script = {{0, "take {n}"}};
        Results results;
        auto request = harness.recognizer->makeRequest(true, true);
        auto task = harness.recognizer->recognitionTask(request, results.handler());
        // 200 ms is just enough to reach the first check, which reports "take 1".
        harness.feed(*request, 200);
        ASSERT_TRUE(results.waitForCount(1));
        // More audio queued behind a closed gate: whatever it would say comes after the end.
        {
            std::lock_guard guard(harness.fake->mutex);
            // With the gate closed the decoder stops inside its next process call, which fixes
            // where the audio stands when the case ends the task.
            harness.fake->gateClosed = true;
        }
        // Set before the append, so the held audio already counts as "take {n} more". If it were
        // decoded for a task that has ended, the extra words would show up in the results.
        harness.fake->script = {{0, "take {n}"}, {200, "take {n} more"}};
        request->append(std::vector<float>(3'200, 0.01f));
        // Only once the decoder is held with the first buffer is it certain that the second one
        // stays in the queue.
        ASSERT_TRUE(harness.fake->waitUntil([&] { return harness.fake->insideProcess; }));
        request->append(std::vector<float>(3'200, 0.01f));
        Results next;
        // Lives outside the switch so that the second task is still held when the gate opens.
        std::shared_ptr<SpeechRecognitionTask> nextTask;
        switch (c.end) {
        case End::endAudio: request->endAudio(); break;
        case End::cancel: task->cancel(); break;
        case End::endAudioThenCancel:
            request->endAudio();
            task->cancel();
            break;
        // Nothing cancels the first task here: beginning another task on the same recognizer has
        // to be enough to cut it off.
        case End::nextTask: nextTask = harness.recognizer->recognitionTask(harness.recognizer->makeRequest(true, true), next.handler()); break;
        }
        // Taken before the gate opens, so anything the held audio adds afterwards makes the
        // comparison below fail.
        const auto atTheEnd = results.textsNow();
        harness.fake->openGate();
        if (c.end == End::endAudio) {
            // Only this case has more results to wait for. In the others, absence is checked after
            // the recognizer is destroyed.
            ASSERT_TRUE(results.waitForCount(3));
        }
        harness.recognizer.reset();
        if (c.end == End::endAudio) {
            EXPECT_EQ(results.texts, (std::vector<std::string>{"take 1", "take 1 more", "final words"}));
        } else {
            EXPECT_EQ(results.texts, atTheEnd);
            EXPECT_EQ(results.texts, std::vector<std::string>{"take 1"});
        }
        EXPECT_EQ(results.texts.size(), c.resultsOfTheFirstTask);
        // The second task got no audio, so any text here would have come from the first task's
        // leftovers.
        EXPECT_TRUE(next.texts.empty());
        // Every utterance begun was ended exactly once.
        EXPECT_EQ(harness.fake->ended, harness.fake->utterances);
    }
}

// Once cancel returns, the caller may destroy whatever the handler uses, so cancel must not return
// while a call is still running. The test holds the handler open, cancels from another thread and
// looks at whether the handler had finished by then.
TEST(OnDeviceSpeechRecognizerTest, CancelWaitsForAHandlerCallUnderWay) {
    Harness harness;
    harness.fake->script = {{0, "hello"}};
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false, release = false, returned = false;
    int calls = 0;
    auto request = harness.recognizer->makeRequest(true, true);
    auto task = harness.recognizer->recognitionTask(request, [&](const std::optional<std::string>&, const std::optional<std::string>&) {
        std::unique_lock lock(mutex);
        ++calls;
        entered = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
        // The last statement of the handler, set while the lock is held again after the wait, so a
        // cancel that returned too early would find it still false.
        returned = true;
    });
    // 200 ms in one buffer, enough to reach the first check and bring on the handler call.
    request->append(std::vector<float>(3'200, 0.01f));
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return entered; }));
    }
    bool handlerHadReturned = false;
    // Cancel needs its own thread: it waits for the handler, and the handler waits for the release
    // given by this one. Called here directly, it would block for good.
    std::thread canceller([&] {
        task->cancel();
        std::lock_guard guard(mutex);
        handlerHadReturned = returned;
    });
    {
        std::lock_guard guard(mutex);
        release = true;
    }
    changed.notify_all();
    canceller.join();
    EXPECT_TRUE(handlerHadReturned);
    // New words and another 200 ms of audio would bring a second call if the task were still live;
    // the count must stay at 1.
    harness.fake->script = {{0, "hello"}, {200, "hello again"}};
    request->append(std::vector<float>(3'200, 0.01f));
    request->endAudio();
    harness.recognizer.reset();
    EXPECT_EQ(calls, 1);
}

// The queue holds 1'000 samples, and the 320 already inside the decoder do not count towards it.
// Five more buffers are values 321 to 1920: the first three fit with 960, the fourth pushes out
// 280 and the fifth 320. So 321 to 920 are lost, 600 in all, reported in one line although two
// appends dropped audio.
TEST(OnDeviceSpeechRecognizerTest, AFullQueueDropsTheOldestAudioAndLogsItOncePerTask) {
    struct Case {
        const char* name;
        std::vector<std::size_t> appends; // after the 320 samples the decoder holds
        std::vector<std::pair<int, int>> decoded; // ranges of sample values, inclusive
        std::int64_t dropped;
    };
    const std::vector<Case> cases{
        {"audio that fits is kept whole", {320, 320}, {{1, 960}}, 0},
        {"buffers past the bound push the oldest out", {320, 320, 320, 320, 320}, {{1, 320}, {921, 1920}}, 600},
        {"one buffer longer than the queue keeps its newest samples", {2'500}, {{1, 320}, {1821, 2820}}, 1500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One log for each case, declared before the harness so that it also catches lines written
        // while the recognizer is being destroyed.
        ScopedMemoryLog log;
        Harness harness(1'000);
        Results results;
        // The second take shows that the dropped count and the one log line start afresh with each
        // task.
        for (int take = 0; take < 2; ++take) {
            {
                std::lock_guard guard(harness.fake->mutex);
                harness.fake->gateClosed = true;
                // Both takes record into the same fake, so the first take's samples must go before
                // the second is compared.
                harness.fake->samples.clear();
            }
            auto request = harness.recognizer->makeRequest(true, true);
            auto task = harness.recognizer->recognitionTask(request, results.handler());
            request->append(Harness::ramp(1, bufferSamples));
            // The first buffer must have left the queue before the others come, or its 320 samples
            // would take up room and shift every expected range.
            ASSERT_TRUE(harness.fake->waitUntil([&] { return harness.fake->insideProcess; }));
            // The values carry on where the first buffer ended, at 321.
            int next = 1 + static_cast<int>(bufferSamples);
            for (const auto size : c.appends) {
                request->append(Harness::ramp(next, size));
                next += static_cast<int>(size);
            }
            harness.fake->openGate();
            request->endAudio();
            ASSERT_TRUE(harness.fake->waitUntil([&] { return harness.fake->ended == take + 1; }));
            std::vector<std::int16_t> expected;
            for (const auto& [from, to] : c.decoded)
                for (int v = from; v <= to; ++v) expected.push_back(static_cast<std::int16_t>(v));
            std::lock_guard guard(harness.fake->mutex);
            EXPECT_EQ(harness.fake->samples, expected);
        }
        // Destroyed before the log is read, so that no line can still be on its way.
        harness.recognizer.reset();
        std::vector<std::string> lines;
        for (const auto& message : log.sink().messages("speech"))
            if (message.find("event=speech_queue_full") != std::string::npos) lines.push_back(message);
        if (c.dropped == 0) {
            EXPECT_TRUE(lines.empty());
        } else {
            const auto line = "event=speech_queue_full " + Log::kv("dropped_samples", c.dropped);
            EXPECT_EQ(lines, (std::vector<std::string>{line, line})); // once for each of the two takes
        }
    }
}

// Goes through the partials recognizer, as a real take does, with 200 ms held in the decoder and
// 200 ms queued when the second take begins. Live texts are collected for each take, the partials
// for both together, so a stray word shows in at least one list.
TEST(OnDeviceSpeechRecognizerTest, ANewTakeNeverHearsThePreviousTakesWords) {
    // The first take's audio still queued when the second begins, with and without a stop between.
    for (const bool stopFirst : {true, false}) {
        SCOPED_TRACE(stopFirst ? "stopped first" : "started over");
        auto fake = std::make_shared<FakeSpeechDecoderState>();
        fake->script = {{0, "take {n}"}};
        fake->finalWords = "final {n}";
        OneRecognizer recognition;
        recognition.made = std::make_unique<OnDeviceSpeechRecognizer>(OnDeviceSpeechRecognizer::Options{
            .loadDecoder = [fake](const CancelToken&) { return std::make_unique<FakeSpeechDecoder>(fake); }, .clock = &fake->clock});
        auto partials = PartialsRecognizer::make(recognition);
        Results first, second;
        std::vector<std::string> partialTexts;
        std::mutex partialMutex;
        partials->onPartial = [&](const std::string& text) {
            std::lock_guard guard(partialMutex);
            partialTexts.push_back(text);
        };
        // Lets a live-text callback, which carries only a text, feed the same results type that a
        // task's handler fills.
        const auto sink = [](Results& results) {
            return [&results](const std::string& text) { results.handler()(text, std::nullopt); };
        };

        partials->onLiveText = sink(first);
        partials->start();
        partials->append(std::vector<float>(3'200, 0.01f));
        ASSERT_TRUE(first.waitForCount(1));
        {
            std::lock_guard guard(fake->mutex);
            fake->gateClosed = true;
        }
        partials->append(std::vector<float>(3'200, 0.01f));
        ASSERT_TRUE(fake->waitUntil([&] { return fake->insideProcess; }));
        // This buffer stays queued behind the held one, so the second take finds both kinds of
        // leftover audio.
        partials->append(std::vector<float>(3'200, 0.01f));
        if (stopFirst) partials->stop();
        // Replaced before the second start, so each take's live texts go to its own results.
        partials->onLiveText = sink(second);
        partials->start();
        fake->openGate();
        // The second take's own 200 ms, enough for its first check to report "take 2".
        partials->append(std::vector<float>(3'200, 0.01f));
        ASSERT_TRUE(second.waitForCount(1));
        partials->stop();
        partials.reset();
        // A stop ends the audio before it cancels, so the decoder may still deliver the second take's
        // own final words in between; never anything of the first take.
        EXPECT_EQ(first.textsNow(), std::vector<std::string>{"take 1"});
        auto texts = second.textsNow();
        // Only a second entry that is exactly "final 2" is forgiven; anything else stays and fails
        // the comparison.
        if (texts.size() == 2 && texts.back() == "final 2") texts.pop_back();
        EXPECT_EQ(texts, std::vector<std::string>{"take 2"});
        std::lock_guard guard(partialMutex);
        if (partialTexts.size() == 3 && partialTexts.back() == "final 2") partialTexts.pop_back();
        EXPECT_EQ(partialTexts, (std::vector<std::string>{"take 1", "take 2"}));
    }
}

// The clock is moved by hand: 119 s after the first take the decoder is still there, and the
// second take starts the count again. Another 119 s keeps it, and 1 s more makes the full 120 s,
// at which it is released.
TEST(OnDeviceSpeechRecognizerTest, TheDecoderGoesAfterAQuietWhileAndTheNextTakeLoadsItAgain) {
    using namespace std::chrono_literals;
    Harness harness(160'000, 120s);
    harness.take(400);
    EXPECT_EQ(harness.loads->load(), 1);

    // A take within the quiet while keeps the decoder; the while starts again at its end.
    harness.fake->clock.advance(119s);
    harness.take(400);
    harness.fake->clock.advance(119s);
    EXPECT_EQ(harness.destroyed(), 0);
    EXPECT_EQ(harness.loads->load(), 1);
    EXPECT_EQ(harness.released->load(), 0);

    // Two quiet minutes after the last take's end the decoder goes, once.
    harness.fake->clock.advance(1s);
    ASSERT_TRUE(harness.fake->waitUntil([&] { return harness.fake->destroyed == 1; }));
    // Waited for separately, since the release callback may come a moment after the decoder is
    // destroyed.
    ASSERT_TRUE(test::eventually([&] { return harness.released->load() == 1; }));
    // Ten more minutes with no decoder loaded must not count as another release; the last check of
    // this test would show it.
    harness.fake->clock.advance(10min);

    // The next take loads it again and hears its words as before.
    harness.take(400);
    EXPECT_EQ(harness.loads->load(), 2);
    EXPECT_EQ(harness.fake->utterances, 3);
    harness.recognizer.reset();
    // The second decoder goes with the recognizer, while the release count below stays at 1: the
    // callback tells only of releases after a quiet while.
    EXPECT_EQ(harness.destroyed(), 2);
    EXPECT_EQ(harness.released->load(), 1);
}

TEST(OnDeviceSpeechRecognizerTest, ATakeStartsAndFeedsWhileTheModelLoadsAndItsAudioIsDecodedOnceLoaded) {
    // The load waits for the test (bounded, so a caller held by it shows as a failure, not a hang).
    auto fake = std::make_shared<FakeSpeechDecoderState>();
    auto loading = std::make_shared<std::atomic<bool>>(false);
    auto mayLoad = std::make_shared<std::atomic<bool>>(false);
    OnDeviceSpeechRecognizer recognizer({.loadDecoder =
                                             [fake, loading, mayLoad](const CancelToken&) {
                                                 *loading = true;
                                                 // Waits on the fake's own condition variable, which
                                                 // is why the release below has to lock that mutex
                                                 // and notify it.
                                                 fake->waitUntil([&] { return mayLoad->load(); });
                                                 *loading = false;
                                                 return std::make_unique<FakeSpeechDecoder>(fake);
                                             },
                                         .clock = &fake->clock});
    const auto release = [&] {
        {
            // The flag changes under the mutex the loader waits with. Without it the loader could
            // test the flag, miss the notification and then sleep on.
            std::lock_guard guard(fake->mutex);
            *mayLoad = true;
        }
        fake->changed.notify_all();
    };

    // The first take of the session: its start and a second of audio return while the model loads.
    Results first;
    auto request = recognizer.makeRequest(true, true);
    auto task = recognizer.recognitionTask(request, first.handler());
    ASSERT_TRUE(test::eventually([&] { return loading->load(); }));
    // 50 buffers of 320 are 16'000 samples, numbered 0 to 15999 without a gap. They all have to
    // fit in the queue, as nothing is decoded yet.
    for (int buffer = 0; buffer < 50; ++buffer) request->append(Harness::ramp(buffer * 320, bufferSamples));
    request->endAudio();
    // Still true only if the load has not ended, which proves that the calls above returned
    // without waiting for it.
    EXPECT_TRUE(loading->load()) << "starting and feeding a take waited for the model";
    release();
    ASSERT_TRUE(first.waitForCount(1));
    EXPECT_EQ(first.textsNow().back(), fake->finalWords);
    {
        std::lock_guard guard(fake->mutex);
        EXPECT_EQ(fake->processedTotal, 50 * bufferSamples);
        // The exact run from 0 to 15999 shows that the audio fed before the decoder existed was
        // neither dropped nor reordered.
        EXPECT_EQ(fake->samples, [] {
            std::vector<std::int16_t> counted(50 * bufferSamples);
            std::iota(counted.begin(), counted.end(), std::int16_t{0});
            return counted;
        }());
    }
}

TEST(OnDeviceSpeechRecognizerTest, DestroyingTheRecognizerStopsALoadUnderWay) {
    // The load waits until it is told to stop (bounded, so a recognizer that never tells it fails).
    ScopedMemoryLog log;
    auto fake = std::make_shared<FakeSpeechDecoderState>();
    auto loading = std::make_shared<std::atomic<bool>>(false);
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    auto recognizer = std::make_unique<OnDeviceSpeechRecognizer>(OnDeviceSpeechRecognizer::Options{
        .loadDecoder =
            [loading, stopped](const CancelToken& stop) -> std::unique_ptr<SpeechDecoder> {
                *loading = true;
                *stopped = test::eventually([&] { return stop.stop_requested(); });
                // This exception type marks a load that was told to stop. The recognizer logs it
                // as stopped, while other errors, as in the next test, are logged as failed.
                throw CancellationError{};
            },
        .clock = &fake->clock});
    Results results;
    auto request = recognizer->makeRequest(true, true);
    auto task = recognizer->recognitionTask(request, results.handler());
    ASSERT_TRUE(test::eventually([&] { return loading->load(); }));
    // Has to signal the token and also wait for the loader to end: the flag is read right after
    // this, with no further wait.
    recognizer.reset();
    EXPECT_TRUE(stopped->load());
    EXPECT_TRUE(results.texts.empty());
    EXPECT_TRUE(results.errors.empty()) << "a take of a recognizer that ends was told of a failed load";
    EXPECT_TRUE(log.sink().contains("event=speech_model_load_stopped"));
    EXPECT_FALSE(log.sink().contains("event=speech_model_load_failed"));
}

TEST(OnDeviceSpeechRecognizerTest, ADecoderThatFailsToLoadLeavesTheRecognizerUnavailableAndTakesWithoutWords) {
    ScopedMemoryLog log;
    ManualClock clock; // outlives the recognizer
    OneRecognizer recognition;
    recognition.made = std::make_unique<OnDeviceSpeechRecognizer>(OnDeviceSpeechRecognizer::Options{
        .loadDecoder = [](const CancelToken&) -> std::unique_ptr<SpeechDecoder> { throw std::runtime_error("model damaged"); },
        .clock = &clock});
    // A plain pointer, used only until the recognition object is passed to the partials recognizer
    // below.
    auto* recognizer = recognition.made.get();
    // A task begun before the load failed ends with an error and no words.
    Results early;
    auto request = recognizer->makeRequest(true, true);
    auto task = recognizer->recognitionTask(request, early.handler());
    request->append(std::vector<float>(3'200, 0.01f));
    // The error is the signal for all the checks that follow, so the recognizer must have become
    // unavailable and written its log line before it tells the task.
    ASSERT_TRUE(early.waitForCount(1));
    EXPECT_TRUE(early.texts.empty());
    EXPECT_EQ(early.errors.size(), 1u);
    EXPECT_FALSE(recognizer->isAvailable());
    EXPECT_TRUE(log.sink().contains("event=speech_model_load_failed error=\"model damaged\""));

    // The second half begins a take when the load has already failed: it must accept start, audio
    // and stop as usual and simply give no words.
    auto partials = PartialsRecognizer::make(recognition);
    std::vector<std::string> heard;
    partials->onPartial = [&](const std::string& text) { heard.push_back(text); };
    partials->onLiveText = [&](const std::string& text) { heard.push_back(text); };
    partials->start();
    partials->append(std::vector<float>(3'200, 0.01f));
    partials->stop();
    // A second stop, with no take running, must be accepted too.
    partials->stop();
    partials.reset();
    EXPECT_TRUE(heard.empty());
}

} // namespace
} // namespace scrivet
