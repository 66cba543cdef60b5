// The live preview: which texts launch a clean-up and how often, the rate-limited stop, the choice
// between the realtime stream and the on-device recognizer, the display and its clipping, the end
// line; then the take controller's text sinks, its clean-up wiring and the end of a take's preview.

#include "ControllerFixture.hpp"

#include "Support/AccountFakes.hpp"
#include "Support/FakeSpeechDecoder.hpp"
#include "Support/TestBackend/TestBackendCleanup.hpp"

#include "ScrivetMac/Controller/BackendTakePipeline.hpp"
#include "ScrivetMac/Controller/LivePreviewController.hpp"
#include "ScrivetMac/Audio/PartialsRecognizer.hpp"

#include "Platform/Linux/Speech/OnDeviceSpeechRecognizer.hpp"

#include "ScrivetCore/Net/HttpClient.hpp"
#include "ScrivetCore/Support/Json.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <thread>

namespace scrivet::test {
namespace {

using Display = LivePreviewDisplay;
using Source = LivePreviewController::Source;
using Reason = LivePreviewController::EndReason;

// One preview over the manual clock and a drained main queue, with a clean-up the test answers.
class LivePreviewTest : public ::testing::Test {
protected:
    // One launched clean-up, held open until the test answers it through done. The preview's
    // cancel action only sets cancelled, so a test can still call done afterwards and play an
    // answer that arrives late.
    struct Request {
        std::string snapshot;
        std::function<void(PreviewCleanupResult)> done;
        bool cancelled = false;
    };

    LivePreviewTest() { Log::addSink(logSink); }
    // The preview goes first and the queue is drained next, while the members that its callbacks
    // reach through this are still alive. The log sink leaves last, so lines written during that
    // teardown still have somewhere to go.
    ~LivePreviewTest() override {
        preview.reset();
        mainQueue.runUntilIdle();
        Log::removeSink(logSink);
    }

    // Replaces the preview with a fresh one. The requests, displays and log lines of an earlier
    // preview stay, so a test that makes several clears what it counts. Without a clean-up the
    // option stays unset and only raw text can be shown.
    void make(bool withCleanup = true) {
        LivePreviewController::Options options;
        if (withCleanup) {
            options.cleanup = [this](const std::string& snapshot, std::function<void(PreviewCleanupResult)> done) {
                auto request = std::make_shared<Request>(Request{snapshot, std::move(done)});
                requests.push_back(request);
                // The action shares ownership of the request, so cancelling stays valid even after
                // a test has cleared its list of requests.
                return LivePreviewController::CancelAction([request] { request->cancelled = true; });
            };
        }
        // Timers and the preview's notion of now both come from the manual clock, so the debounce
        // and the two seconds of stream silence pass only when wait() advances it.
        options.schedule = LivePreviewController::mainQueueScheduler(clock, mainQueue);
        options.onDisplay = [this](const std::optional<Display>& display) { displays.push_back(display); };
        options.isEnabled = [this] { return enabled; };
        // The preview counts time in seconds as a double, the clock in nanoseconds: 1,999 ms reads
        // as 1.999.
        options.now = [this] { return static_cast<double>(clock.uptimeNanos()) / 1e9; };
        preview = LivePreviewController::make(std::move(options));
    }
    void say(const std::string& text, Source source = Source::speech) { preview->update(text, source); }
    // Advancing only makes timers due; draining the main queue afterwards runs what they posted,
    // so the effects are visible when this returns.
    void wait(std::chrono::milliseconds by) {
        clock.advance(by);
        mainQueue.runUntilIdle();
    }
    // Says the text and lets the debounce fire.
    void sayAndPause(const std::string& text, Source source = Source::speech) {
        say(text, source);
        wait(500ms);
    }
    // Completes the clean-up synchronously on the calling thread. An index that was never launched
    // throws from at() and fails the test instead of reading past the end.
    void answer(std::size_t index, PreviewCleanupResult result) { requests.at(index)->done(std::move(result)); }
    // The last display published. Nothing means either that the preview has shown nothing yet or
    // that it has hidden the panel; tests that need to tell them apart look at displays itself.
    std::optional<Display> shown() const { return displays.empty() ? std::nullopt : displays.back(); }
    std::vector<std::string> endLines() const { return logSink->messages("preview"); }

    ManualClock clock;
    RunLoop mainQueue;
    std::shared_ptr<MemoryLogSink> logSink = std::make_shared<MemoryLogSink>();
    std::vector<std::shared_ptr<Request>> requests;
    std::vector<std::optional<Display>> displays;
    bool enabled = true;
    std::shared_ptr<LivePreviewController> preview;
};

TEST_F(LivePreviewTest, OnlyTextsOfThreeWordsOrMoreLaunchAndEachTextOnlyOnce) {
    struct Case {
        const char* name;
        std::vector<std::string> texts; // each followed by a pause
        std::vector<std::string> launched;
    };
    const std::vector<Case> cases = {
        {"two words", {"hello there"}, {}},
        {"two words among blanks", {"  hello \n\t there  "}, {}},
        {"three words", {"hello there Zoë"}, {"hello there Zoë"}},
        {"the same text again", {"see you soon", "see you soon"}, {"see you soon"}},
        {"growing text", {"see you", "see you at", "see you at noon"}, {"see you at", "see you at noon"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts a new preview, and with it a new memory of launched texts, so the
        // requests of the case before must not be counted.
        requests.clear();
        make();
        // Index of the next request to answer. Each launch is answered before the next text is
        // said, because a clean-up still running would hold back the next launch. The answer is
        // unavailable, so no cleaned text replaces the raw text checked below.
        std::size_t answered = 0;
        for (const auto& text : c.texts) {
            sayAndPause(text);
            while (answered < requests.size()) answer(answered++, PreviewCleanupResult::unavailable());
        }
        std::vector<std::string> launched;
        for (const auto& request : requests) launched.push_back(request->snapshot);
        EXPECT_EQ(launched, c.launched);
        EXPECT_EQ(shown(), (Display{"", Text::trimmed(c.texts.back())})) << "raw text is shown as it is heard";
        preview->end(Reason::stop);
    }
}

TEST_F(LivePreviewTest, TheThirtyFirstLaunchDoesNotHappen) {
    make();
    // Every text differs and has three words, so nothing but the limit can stop a launch. In round
    // 31 the list still holds 30 requests, the comparison with i fails and nothing is answered.
    for (int i = 1; i <= 31; ++i) {
        sayAndPause("take number " + std::to_string(i));
        if (requests.size() == static_cast<std::size_t>(i)) answer(i - 1, PreviewCleanupResult::cleaned("Take " + std::to_string(i) + "."));
    }
    EXPECT_EQ(requests.size(), 30u);
    // The last cleaned text belongs to "take number 30", which is not a prefix of "take number
    // 31", so the display falls back to the raw text alone.
    EXPECT_EQ(shown(), (Display{"", "take number 31"})) << "the last clean-up no longer matches what is said";
    preview->end(Reason::stop);
    EXPECT_EQ(endLines(), std::vector<std::string>{
                              "preview end reason=stop launches=30 results=30 withheld=0 cancelled=0 rate_limited=false"});
}

TEST_F(LivePreviewTest, ARateLimitedAnswerStopsLaunchingButRawTextKeepsUpdating) {
    make();
    sayAndPause("one two three");
    // The refusal brings no text, so the end line counts it under withheld and not under results,
    // and rate_limited turns true.
    answer(0, PreviewCleanupResult::rateLimited());
    sayAndPause("one two three four");
    sayAndPause("one two three four five");
    // Both later texts are new, long enough and followed by a full pause; they would each have
    // launched without the refusal.
    EXPECT_EQ(requests.size(), 1u);
    EXPECT_EQ(shown(), (Display{"", "one two three four five"}));
    preview->end(Reason::cancel);
    EXPECT_EQ(endLines(), std::vector<std::string>{
                              "preview end reason=cancel launches=1 results=0 withheld=1 cancelled=0 rate_limited=true"});
}

TEST_F(LivePreviewTest, ADebounceThatFiredDuringACleanupLaunchesWhenItCompletes) {
    make();
    sayAndPause("send the report");
    sayAndPause("send the report to Renée"); // fires while the first clean-up runs: nothing launched
    ASSERT_EQ(requests.size(), 1u);
    // This answer does two things before it returns: it shows the cleaned text with the words said
    // since as the tail, and it launches the text whose debounce had already fired. That is why
    // the second request is there without another wait.
    answer(0, PreviewCleanupResult::cleaned("Send the report"));
    EXPECT_EQ(shown(), (Display{"Send the report", "to Renée"}));
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1]->snapshot, "send the report to Renée");

    // Text that arrives after the debounce fired waits for its own debounce instead.
    say("send the report to Renée today");
    // The newest text has restarted the debounce, so completing the second clean-up launches
    // nothing. The third launch comes only after the 500 ms below.
    answer(1, PreviewCleanupResult::cleaned("Send the report to Renée"));
    EXPECT_EQ(requests.size(), 2u);
    wait(500ms);
    EXPECT_EQ(requests.size(), 3u);
}

TEST_F(LivePreviewTest, TheStreamLeadsUntilTwoSecondsOfSilenceThenSpeechWinsForGood) {
    struct Step {
        // Time since the start of the test, not since the step before; the loop waits for the
        // difference. Two steps with the same time run with no wait between them.
        int atMs;
        Source source;
        std::string text;
        std::string shownAfter;
    };
    // No clean-up here, so each expected display is a raw tail and shows only which source was
    // accepted.
    make(false);
    // The stream's last text comes at 0 ms. Speech at 1,999 ms is still refused, speech at exactly
    // 2,000 ms is accepted, so the limit is inclusive. From then on the stream is ignored even
    // though it speaks again 100 ms later.
    const std::vector<Step> steps = {
        {0, Source::soniox, "hello from the stream", "hello from the stream"},
        {500, Source::speech, "hello from speech", "hello from the stream"},
        {1999, Source::speech, "hello from speech again", "hello from the stream"},
        {2000, Source::soniox, "", "hello from the stream"},              // refreshes nothing
        {2000, Source::speech, "speech takes over", "speech takes over"}, // 2 s after the last update
        {2100, Source::soniox, "the stream again", "speech takes over"},
        {2200, Source::speech, "speech still", "speech still"},
    };
    int now = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.text);
        wait(std::chrono::milliseconds(step.atMs - now));
        now = step.atMs;
        say(step.text, step.source);
        EXPECT_EQ(shown(), (Display{"", step.shownAfter}));
    }
}

TEST_F(LivePreviewTest, WithoutAStreamSpeechIsAlwaysAcceptedAndAnEmptyStreamUpdateChangesNothing) {
    make(false);
    // If an empty update counted as the stream speaking, it would take the lead and the speech
    // right after it would be refused for two seconds. The single display below also shows that it
    // published nothing.
    say("", Source::soniox);
    say("spoken words");
    EXPECT_EQ(shown(), (Display{"", "spoken words"}));
    EXPECT_EQ(displays.size(), 1u);
}

// Calls the pure display function directly. The source is the raw text that was sent for clean-up,
// and its cleaned form may stand in for the start of the raw text only if the source ends there at
// a word boundary.
TEST_F(LivePreviewTest, DisplayShowsTheCleanedTextOnlyForAWordAlignedPrefix) {
    struct Case {
        const char* name;
        std::string raw;
        std::optional<std::string> source;
        std::optional<std::string> cleaned;
        std::optional<Display> expected;
    };
    // With the source "call José now", the raw text "call José now please" gives the cleaned text
    // and the tail "please". In "call José nowhere" the same letters match but end inside a word,
    // so the whole raw text is shown uncleaned.
    const std::vector<Case> cases = {
        {"blank raw hides the panel", " \n\t ", "a b c", "A b c.", std::nullopt},
        {"no clean-up yet", "  call José  ", std::nullopt, std::nullopt, Display{"", "call José"}},
        {"exactly the source", "call José now", "call José now", "Call José now.", Display{"Call José now.", ""}},
        {"a tail after a space", "call José now please", "call José now", "Call José now.",
         Display{"Call José now.", "please"}},
        {"a source ending in a space", "call José now please", "call José now ", "Call José now.",
         Display{"Call José now.", "please"}},
        {"the last word extended", "call José nowhere", "call José now", "Call José now.",
         Display{"", "call José nowhere"}},
        {"earlier words revised", "call Jose now please", "call José now", "Call José now.",
         Display{"", "call Jose now please"}},
        {"an empty source", "call José", "", "Call.", Display{"", "call José"}},
        {"a tail on a new line", "first line\n second", "first line", "First line.", Display{"First line.", "second"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LivePreviewController::display(c.raw, c.source, c.cleaned), c.expected);
    }
}

TEST(LivePreviewClipping, CutsFromTheFrontAtWordBoundariesBehindAnEllipsis) {
    const std::string words100 = [] { // 20 words of 4 letters and a space, less the last space: 99 + "."
        std::string text;
        for (int i = 0; i < 20; ++i) text += std::string(i == 0 ? "" : " ") + "w" + std::to_string(100 + i);
        return text + ".";
    }();
    // The expected substrings below count in bytes, which works because this text is plain ASCII
    // and each word with its space takes five.
    ASSERT_EQ(Text::graphemeCount(words100), 100u);
    struct Case {
        const char* name;
        Display display;
        int max;
        Display expected;
    };
    // Cleaned text, joining space and tail are cut as one line, and the ellipsis takes one
    // character. For 201 characters at 180 that means 21 over plus 1, so 22; words start at
    // multiples of 5, so the cut moves on to 25. "Fine." with its 28-character tail makes 34: at
    // 20, 15 must go, 6 of them "Fine." and the space, 9 of them "and then ".
    const std::vector<Case> cases = {
        {"within the limit", {"Dear Zoë,", "see you"}, 17, {"Dear Zoë,", "see you"}},
        // 201 characters at 180: at least 22 leave the cleaned text, up to the next word boundary.
        {"100 + 100 at 180", {words100, words100}, 180,
         {"\u2026" + words100.substr(25), words100}},
        {"the cut passes the cleaned text", {"Fine.", "and then we meet at the café"}, 20,
         {"", "\u2026we meet at the café"}},
        {"the cut reaches the tail", {"Hi.", "we meet at the café on Rue de Rivoli"}, 12, {"", "\u2026de Rivoli"}},
        {"a tail alone", {"", "we meet at the café"}, 10, {"", "\u2026the café"}},
        {"accented letters count once", {"", "Ma\u0301rta y Ren\u00e9e"}, 13, {"", "Ma\u0301rta y Ren\u00e9e"}},
        {"a cut after a space keeps the next word", {"", "one two three"}, 10, {"", "\u2026two three"}},
        {"a single long word goes entirely", {"", "Donaudampfschifffahrt"}, 10, {"", "\u2026"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Display clipped = LivePreviewController::clipped(c.display, c.max);
        EXPECT_EQ(clipped, c.expected);
        const std::size_t length = Text::graphemeCount(clipped.cleaned) + Text::graphemeCount(clipped.rawTail) +
                                   (!clipped.cleaned.empty() && !clipped.rawTail.empty() ? 1 : 0);
        EXPECT_LE(length, static_cast<std::size_t>(c.max));
    }
}

TEST_F(LivePreviewTest, EndHidesThePanelCancelsTheCleanupAndLogsOnce) {
    make();
    sayAndPause("meet me at the station");
    ASSERT_EQ(requests.size(), 1u);
    say("meet me at the station now"); // a debounce is pending too
    // The first end settles the reason. The second call with stop neither logs another line nor
    // changes the reason in the one already written.
    preview->end(Reason::superseded);
    preview->end(Reason::stop);
    EXPECT_TRUE(requests[0]->cancelled);
    EXPECT_EQ(shown(), std::nullopt);
    answer(0, PreviewCleanupResult::cleaned("Meet me at the station.")); // late: ignored
    say("more words after the end");
    // Well past the 500 ms debounce, so both the launch pending at the end and one for the words
    // said afterwards would have shown up by now.
    wait(1s);
    EXPECT_EQ(shown(), std::nullopt);
    EXPECT_EQ(requests.size(), 1u);
    // The clean-up in flight at the end counts as cancelled; its late answer is added to neither
    // results nor withheld.
    EXPECT_EQ(endLines(), std::vector<std::string>{"preview end reason=superseded launches=1 results=0 withheld=0 "
                                                   "cancelled=1 rate_limited=false"});
}

TEST_F(LivePreviewTest, SwitchingThePreviewOffEndsItAsDisabled) {
    // The switch is read at two moments: when text arrives and when the debounce fires. Each round
    // turns it off just before one of them, and in both the preview ends itself without launching
    // anything.
    for (bool atDebounce : {false, true}) {
        SCOPED_TRACE(atDebounce ? "at the debounce" : "at an update");
        // Both rounds share one sink, and the check below expects exactly one end line.
        logSink->clear();
        requests.clear();
        enabled = true;
        make();
        say("three words here");
        enabled = false;
        if (atDebounce) wait(500ms);
        else say("four words here now");
        EXPECT_TRUE(preview->isEnded());
        EXPECT_TRUE(requests.empty());
        EXPECT_EQ(shown(), std::nullopt);
        EXPECT_EQ(endLines(), std::vector<std::string>{"preview end reason=disabled launches=0 results=0 withheld=0 "
                                                       "cancelled=0 rate_limited=false"});
    }
}

TEST(LivePreviewModelTest, PublishesOnlyChanges) {
    LivePreviewModel model;
    int published = 0;
    // Counts notifications after subscribing. Setting nothing on an empty model and repeating the
    // same display stay silent; the first text, the changed tail and the final hiding make three.
    model.display.subscribe([&](const auto&, const auto&) { ++published; });
    model.set(std::nullopt);
    model.set(Display{"A.", "b"});
    model.set(Display{"A.", "b"});
    model.set(Display{"A.", "c"});
    model.set(std::nullopt);
    EXPECT_EQ(published, 3);
}

// --- The take controller ----------------------------------------------------------------------------

class ControllerLivePreviewTest : public ControllerFixture {
public: // the tables of cases call these too
    // Calls the sink from another thread, as a recognizer or the stream does, and runs the main queue.
    void deliver(const std::function<void(const std::string&)>& sink, const std::string& text) {
        // Joining before the drain means that the sink has returned, and whatever it posted to the
        // main queue is there to be run. The captured references also stay valid for the thread's
        // whole life.
        std::thread([&] { sink(text); }).join();
        mainQueue.runUntilIdle();
    }
    std::optional<Display> shown() const { return controller->livePreviewModel.display.value(); }
    std::vector<std::string> endLines() const { return logSink->messages("preview"); }
    // The chunked session of the take that started last.
    std::shared_ptr<ChunkedTranscriptionSession> takesChunkedSession() const {
        // The pipeline's records are read under its mutex; the returned shared pointer keeps the
        // session usable after the lock is released.
        std::lock_guard guard(pipeline->mutex);
        return pipeline->lastChunkedSession;
    }
};

TEST_F(ControllerLivePreviewTest, TextReachesOnlyThePreviewOfItsOwnRecordingTake) {
    makeController();
    startTake();
    ASSERT_NE(controller->livePreview(), nullptr);
    // A copy, because it is compared with the next take's token after this preview has ended.
    const Uuid tokenA = controller->livePreview()->token();
    // The sink is tied to the token and not to whichever preview is current. That is what lets the
    // test keep it past its take and check that its text is dropped, both between takes and while
    // another take records.
    const auto sinkA = controller->liveTextSink(tokenA, Source::speech);
    ASSERT_TRUE(sinkA);
    deliver(sinkA, "hello from take A");
    EXPECT_EQ(shown(), (Display{"", "hello from take A"}));

    controller->stop("test"); // too short: the take ends here
    settle();
    EXPECT_EQ(shown(), std::nullopt);
    deliver(sinkA, "late text of take A");
    EXPECT_EQ(shown(), std::nullopt) << "text after the take stopped recording is dropped";

    startTake();
    ASSERT_NE(controller->livePreview(), nullptr);
    EXPECT_NE(controller->livePreview()->token(), tokenA);
    deliver(sinkA, "take A again");
    EXPECT_EQ(shown(), std::nullopt) << "take A's text never reaches take B's preview";
    deliver(controller->liveTextSink(controller->livePreview()->token(), Source::speech), "take B speaks");
    EXPECT_EQ(shown(), (Display{"", "take B speaks"}));
    EXPECT_FALSE(controller->liveTextSink(std::nullopt, Source::speech)) << "no token, no sink";
    controller->cancelDictation("test", CaptureTakeOutcome::cancelled);

    // One line for each take, in order. The texts were long enough to clean up, but no debounce
    // pause follows them before their take ends, so both lines report no launches.
    EXPECT_EQ(endLines(), (std::vector<std::string>{
                              "preview end reason=stop launches=0 results=0 withheld=0 cancelled=0 rate_limited=false",
                              "preview end reason=cancel launches=0 results=0 withheld=0 cancelled=0 rate_limited=false"}));
}

TEST_F(ControllerLivePreviewTest, TheOnDeviceRecognizersWordsReachThePreviewAndTheTakeWhileItRecords) {
    // The app's recognizer and partials over a decoder that hears "take <n> words" in every take.
    auto decoder = std::make_shared<testsupport::FakeSpeechDecoderState>();
    decoder->script = {{0, "take {n} words"}};
    testsupport::OneSpeechRecognizer recognition;
    // The recognizer runs on the decoder's own clock, not the fixture's. The loader captures the
    // shared decoder state, so both takes read the same script and the take number in the text
    // tells them apart.
    recognition.made = std::make_unique<OnDeviceSpeechRecognizer>(OnDeviceSpeechRecognizer::Options{
        .loadDecoder = [decoder](const CancelToken&) { return std::make_unique<testsupport::FakeSpeechDecoder>(decoder); },
        .clock = &decoder->clock});
    auto partials = PartialsRecognizer::make(recognition);
    // Set before makeController(), which builds the controller from these dependencies.
    adjustDependencies = [&](DictationController::Dependencies& deps) { deps.partials = partials; };
    makeController();
    for (const std::string words : {"take 1 words", "take 2 words"}) {
        SCOPED_TRACE(words);
        startTake();
        ASSERT_NE(controller->livePreview(), nullptr);
        EXPECT_EQ(shown(), std::nullopt) << "the previous take's words are gone";
        const auto session = takesChunkedSession();
        ASSERT_NE(session, nullptr) << "the take runs a chunked session";
        EXPECT_EQ(session->livePartial(), "") << "a new take's session starts without words";
        feed(15); // 300 ms: the recognizer reports at 200 ms
        // The recognized words arrive asynchronously, so the test runs the main queue until they
        // show. The same words must reach three places: the preview, the controller's last partial
        // and the take's chunked session.
        EXPECT_TRUE(runUntil([&] { return shown() == Display{"", words}; }));
        EXPECT_TRUE(runUntil([&] { return controller->lastPartial() == words; }));
        EXPECT_EQ(session->livePartial(), words) << "the chunked session keeps the latest partial";
        // Ending the take here lets the next round check that neither the display nor the new
        // session inherits its words.
        controller->cancelDictation("test", CaptureTakeOutcome::cancelled);
        settle();
    }
}

TEST_F(ControllerLivePreviewTest, TheRealtimeStreamGetsASinkOnlyWithAPreview) {
    // The hint is valid for an hour from the fixture's clock and for this user, which lets both
    // rounds open a stream; only the preview setting differs between them.
    routingCache->setHint(SonioxRoutingHint::make(true, 7, clock->now() + std::chrono::hours(1), userID, true, true,
                                                  SonioxFirstStreamContextMode::none, CleanupHost::supabase, {}));
    for (bool previewOn : {true, false}) {
        SCOPED_TRACE(previewOn ? "preview on" : "preview off");
        changeSettings([&](Settings& s) { s.livePreview = previewOn; });
        // Emptied so that index 0 is this round's coordinator and the count of one covers this
        // round alone.
        coordinators.clear();
        makeController(true, true);
        startTake();
        ASSERT_EQ(coordinators.size(), 1u);
        // With the preview off the stream still runs, but its callback is an empty function, so
        // calling it unconditionally would throw.
        EXPECT_EQ(static_cast<bool>(coordinators[0]->arguments.onLiveText), previewOn);
        EXPECT_EQ(controller->livePreview() != nullptr, previewOn);
        if (previewOn) {
            deliver(coordinators[0]->arguments.onLiveText, "streamed words");
            EXPECT_EQ(shown(), (Display{"", "streamed words"}));
        }
        controller->cancelDictation("test", CaptureTakeOutcome::cancelled);
        settle();
    }
}

TEST_F(ControllerLivePreviewTest, ThePreviewCleanupGoesThroughTheTakesPipelineWithItsSettings) {
    changeSettings([](Settings& s) { s.formattingMode = FormattingMode::structured; });
    destinationContext = DestinationContext{};
    destinationContext->app = "Mail";
    latencyTrace = true; // the take gets an identifier
    makeController();
    startTake();
    deliver(controller->liveTextSink(controller->livePreview()->token(), Source::speech), "write to Åsa tomorrow");
    // Exactly the debounce, which launches the clean-up; settle() then lets the pipeline's answer
    // come back to the preview.
    advance(500ms);
    settle();
    std::vector<FakeTakePipeline::PreviewCall> calls;
    {
        std::lock_guard guard(pipeline->mutex);
        // Copied under the lock, so the checks below run without holding the pipeline's mutex.
        calls = pipeline->previewCalls;
    }
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].raw, "write to Åsa tomorrow");
    EXPECT_EQ(calls[0].mode, FormattingMode::structured);
    EXPECT_EQ(calls[0].language, "en");
    EXPECT_EQ(calls[0].scriptMode, std::nullopt);
    EXPECT_EQ(calls[0].deadline, 4.0);
    ASSERT_TRUE(calls[0].takeId);
    EXPECT_FALSE(calls[0].takeId->empty());
    ASSERT_TRUE(calls[0].context);
    EXPECT_EQ(calls[0].context->app, "Mail");
    // The fake pipeline's answer replaces the whole text: nothing was said after the snapshot, so
    // the tail is empty.
    EXPECT_EQ(shown(), (Display{"Cleaned preview.", ""}));
    // The factory may be asked for pipelines with other token providers too, so one bound to the
    // take's owner is enough. The cast gives null for any other kind, which simply does not match.
    EXPECT_TRUE(std::ranges::any_of(pipelineTokens, [](const auto& tokens) {
        auto owned = std::dynamic_pointer_cast<OwnerBoundTokenProvider>(tokens);
        return owned && owned->ownerID() == userID;
    })) << "the preview's pipeline uses the owner-bound tokens";
}

TEST_F(ControllerLivePreviewTest, AfterTheSessionChangedThePreviewIsNotCleanedAnyMore) {
    makeController();
    startTake();
    // Replacing the session is enough, even though the new one is for the same user with the same
    // token strings.
    sessions->set(AuthSession{"access", "refresh", userID, "ada@example.com", clock->now() + std::chrono::hours(24)});
    deliver(controller->liveTextSink(controller->livePreview()->token(), Source::speech), "write to Åsa tomorrow");
    advance(500ms);
    settle();
    EXPECT_EQ(shown(), (Display{"", "write to Åsa tomorrow"}));
    {
        std::lock_guard guard(pipeline->mutex);
        EXPECT_TRUE(pipeline->previewCalls.empty()) << "nothing is sent with the old session's tokens";
    }
    controller->cancelDictation("test", CaptureTakeOutcome::cancelled);
    // The preview did launch a clean-up, so launches is 1, but it was turned away before reaching
    // the pipeline and came back without text, hence withheld.
    EXPECT_EQ(endLines(), std::vector<std::string>{"preview end reason=cancel launches=1 results=0 withheld=1 "
                                                   "cancelled=0 rate_limited=false"});
}

TEST_F(ControllerLivePreviewTest, TakesThatCannotBeCleanedShowRawTextOnly) {
    struct Case {
        const char* name;
        std::function<void(ControllerLivePreviewTest&)> arrange;
    };
    const std::vector<Case> cases = {
        {"clean-up off", [](auto& t) { t.changeSettings([](Settings& s) { s.enhanceEnabled = false; }); }},
        {"two languages", [](auto& t) { t.changeSettings([](Settings& s) { s.dictationLanguageIds = {"en", "de"}; }); }},
        {"a command take", [](auto& t) { t.controller->setCommandTake(true); }},
        {"a command input sink", [](auto& t) { t.controller->setCommandInputSink([](const std::string&) {}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first two cases change settings that outlive their controller, so each round puts
        // back the values under which a clean-up would run.
        changeSettings([](Settings& s) {
            s.enhanceEnabled = true;
            s.dictationLanguageIds = {"en"};
        });
        makeController();
        // Runs between making the controller and starting the take: the last two cases need a
        // controller to call, and the conditions must be in place when the take begins.
        c.arrange(*this);
        startTake();
        ASSERT_NE(controller->livePreview(), nullptr);
        deliver(controller->liveTextSink(controller->livePreview()->token(), Source::speech), "three words here");
        // The same three words and pause would launch a clean-up in an ordinary take, so the empty
        // list of calls below comes from the case and not from the text.
        advance(500ms);
        settle();
        EXPECT_EQ(shown(), (Display{"", "three words here"}));
        {
            std::lock_guard guard(pipeline->mutex);
            EXPECT_TRUE(pipeline->previewCalls.empty());
        }
        controller->cancelDictation("test", CaptureTakeOutcome::cancelled);
        settle();
    }
}

TEST_F(ControllerLivePreviewTest, NoPreviewWhenSwitchedOffOrForOnboardingAndBenchmarkTakes) {
    struct Case {
        const char* name;
        std::function<void(ControllerLivePreviewTest&)> arrange;
    };
    const std::vector<Case> cases = {
        {"setting off", [](auto& t) { t.changeSettings([](Settings& s) { s.livePreview = false; }); }},
        {"onboarding", [](auto& t) { t.controller->setOnboardingSink([](const std::string&) {}); }},
        {"benchmark", [](auto& t) { t.controller->setBenchmarkTake(true); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        changeSettings([](Settings& s) { s.livePreview = true; });
        makeController();
        c.arrange(*this);
        startTake();
        EXPECT_EQ(controller->livePreview(), nullptr);
        controller->cancelDictation("test", CaptureTakeOutcome::cancelled);
        settle();
    }
    // A take without a preview writes no end line either, although each of these takes was
    // cancelled.
    EXPECT_TRUE(endLines().empty());
}

TEST_F(ControllerLivePreviewTest, EachEndOfATakeEndsItsPreviewWithItsReason) {
    struct Case {
        const char* name;
        std::function<void(ControllerLivePreviewTest&)> end;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"stop", [](auto& t) { t.controller->stop("test"); }, "stop"},
        {"cancel", [](auto& t) { t.controller->cancelDictation("test", CaptureTakeOutcome::cancelled); }, "cancel"},
        {"capture error", [](auto& t) { t.controller->cancelDictation("test", CaptureTakeOutcome::error); }, "error"},
        {"pipeline reset", [](auto& t) { t.controller->resetPipeline(); }, "sign_out"},
        {"switched off",
         [](auto& t) {
             t.changeSettings([](Settings& s) { s.livePreview = false; });
             // Changing the setting is followed by one more update, since the preview reads its
             // switch when text arrives. A single word is enough for that and too short to launch
             // a clean-up.
             t.deliver(t.controller->liveTextSink(t.controller->livePreview()->token(), Source::speech), "x");
         },
         "disabled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        changeSettings([](Settings& s) { s.livePreview = true; });
        makeController();
        // Cleared for each case, so the one line expected below is from this take and not from an
        // earlier one.
        logSink->clear();
        startTake();
        deliver(controller->liveTextSink(controller->livePreview()->token(), Source::speech), "some words");
        ASSERT_TRUE(shown());
        c.end(*this);
        settle();
        EXPECT_EQ(shown(), std::nullopt);
        const auto lines = endLines();
        ASSERT_EQ(lines.size(), 1u);
        // The space after the reason makes it match as a whole word, so a longer reason with the
        // same beginning would fail.
        EXPECT_TRUE(lines[0].starts_with(std::string("preview end reason=") + c.reason + " ")) << lines[0];
        // Switching the preview off ends the preview but not the take, which would otherwise still
        // be recording when the next case makes its controller.
        if (controller->isRecording.value()) controller->cancelDictation("test", CaptureTakeOutcome::cancelled);
        settle();
    }
}

// The preview clean-up of the hosted backend's take pipeline against the test backend: what it sends,
// and each answer (a late one included) as the preview sees it.
TEST(LivePreviewOverTheBackend, EachAnswerOfThePreviewCleanupReachesThePreviewAsItsResult) {
    TestBackend backend;
    TestCleanupBackend cleanup(backend);
    // A marker for the ordinary clean-up route: if a preview request were taken for a full one,
    // this text would appear in place of the scripted preview answers.
    cleanup.scriptEnhance({CleanupReply::stream({"Not a preview."})});
    // The replies are used in order, one for each request: the three answered cases, then one held
    // back for 2,000 ms that the deadline must beat.
    cleanup.scriptPreview({PreviewReply::cleaned("Call Zoë about the invoice.", 30ms), PreviewReply::unavailable(30ms),
                           PreviewReply::rateLimited(), PreviewReply::cleaned("Too late.", 2000ms)});
    ManualClock clock;
    BackendTakePipelineOptions options;
    options.config = SupabaseConfig{cleanup.baseURL(), "anon"};
    options.session = makeCurlHttpClient();
    // The pipeline measures its deadline on this clock, so it expires only when the test advances
    // it, while the HTTP exchange itself runs in real time.
    options.clock = &clock;
    auto pipeline = makeBackendTakePipelineFactory(options)(std::make_shared<FakeTokens>(),
                                                            []() -> std::optional<std::string> { return userID; });
    const DictionarySnapshot snapshot{UserDictionary()};
    const std::string raw = "call zoe about the invoice um";
    // Starts one preview clean-up as a task. The lambdas refer to the pipeline, the text and the
    // dictionary by reference, so each task has to finish before these go out of scope; the test
    // collects every value.
    auto ask = [&] {
        return Task<PreviewCleanupResult>([&](CancelToken token) {
            return pipeline->previewCleanup(raw, snapshot, FormattingMode::clean, std::nullopt, "en", std::nullopt,
                                            "take-1", LivePreviewController::cleanupDeadlineSeconds, token);
        });
    };

    struct Case {
        const char* name;
        PreviewCleanupResult expected;
    };
    const std::vector<Case> answered = {
        {"cleaned", PreviewCleanupResult::cleaned("Call Zoë about the invoice.")},
        {"unavailable", PreviewCleanupResult::unavailable()},
        {"rate limited", PreviewCleanupResult::rateLimited()},
    };
    for (const auto& c : answered) {
        SCOPED_TRACE(c.name);
        auto call = ask();
        EXPECT_EQ(call.value(), c.expected);
    }

    // No answer within the deadline: unavailable, and the request is left.
    const std::size_t before = backend.requests().size();
    auto late = ask();
    // The request must have reached the backend before time moves, so that this covers an answer
    // that is late and not a request that was never sent.
    ASSERT_TRUE(backend.waitForRequests(before + 1, 5000ms));
    // If the clock advanced before the deadline had begun to wait, those four seconds would be
    // lost to it and the deadline would not fire.
    ASSERT_TRUE(clock.waitForSleepers(1)); // the deadline waits
    clock.advance(std::chrono::seconds(4));
    EXPECT_EQ(late.value(), PreviewCleanupResult::unavailable());

    const auto calls = cleanup.previewCalls();
    // Three answered requests and the abandoned one, which was received even though nobody waited
    // for its answer.
    ASSERT_EQ(calls.size(), 4u);
    const Json body = Json::parse(calls[0].body);
    EXPECT_EQ(body["preview"], true);
    EXPECT_EQ(calls[0].header("X-Take-Id"), "take-1");
    // Previews share the function with full clean-ups and differ by the preview flag in the body,
    // so the same four requests are counted here again.
    EXPECT_EQ(cleanup.enhanceCalls().size(), 4u) << "every preview went to the enhance function";
}

} // namespace
} // namespace scrivet::test
