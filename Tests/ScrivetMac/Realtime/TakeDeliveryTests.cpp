/*
 * Checks how a take's pipeline events are produced from the coordinator's control signals:
 * streamed text delivered, batch transcription run, take discarded or take parked for later. Tests
 * bring a coordinator into a state, put signals into its queue by hand, and drain pipelineEvents()
 * against a fake pipeline that records what it was asked. The drained events and the way the
 * stream ended are reduced to strings, so a table row can state a whole outcome. Backend calls, QA
 * lines, latency marks and the checkpoint are compared as well. Signals have to be queued before
 * draining starts, and a held claim reply keeps the backend from settling the take on its own.
 */
#include "TakeCoordinatorFixture.hpp"

#include "ScrivetCore/Model/EnhanceServerTiming.hpp"
#include "ScrivetCore/Model/TakeLatencyMarks.hpp"
#include "ScrivetCore/Pipeline/ChunkedTranscriptionSession.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"

#include "Support/QuietTakePipeline.hpp"

#include <future>

namespace scrivet {
namespace {

using Report = std::pair<std::string, std::optional<std::string>>;

// Lets a genuine chunked session be built without a speech backend. Anything that really tried to
// transcribe would end in this error.
struct NoRecognizer final : TranscriptionProvider {
    Transcription transcribe(std::string_view, const TranscriptionOptions&, CancelToken) override {
        throw ScrivetError::network("no recognizer in this test");
    }
};

// A take pipeline whose post stage echoes its text ("Clean " + raw) and whose batch route answers
// "Batch."; it writes down what it was asked.
class FakePipeline final : public testsupport::QuietTakePipeline {
public:
    struct Post {
        std::string raw;
        std::string language;
        std::optional<SonioxSessionRef> session;
        std::vector<std::string> excluded;
    };
    struct Chunked {
        bool planned = false;
        bool allowWholeFile = false;
    };

    // Throws from inside the producer, so a wrongly chosen route shows up as the stream's end text
    // in the drained outcome.
    AsyncStream<PipelineEvent> run(RunInput, std::string) override {
        return AsyncStream<PipelineEvent>::produce([](const auto&, const CancelToken&) {
            throw std::logic_error("the whole-take batch run is not this route's");
        });
    }
    AsyncStream<PipelineEvent> runPretranscribed(std::string raw, RunInput, std::string language,
                                                 std::optional<std::string>,
                                                 std::shared_ptr<const SonioxSessionRef> session,
                                                 SonioxCompletionReport onComplete, std::shared_ptr<TakeLatencyMarks>,
                                                 std::vector<std::string> excluded) override {
        // The answer is copied under the lock when the call is made, so the producer works on its
        // own copy and does not touch the members.
        std::optional<Report> answer;
        {
            std::lock_guard lock(mutex);
            posts.push_back({raw, language, session ? std::optional(*session) : std::nullopt, excluded});
            answer = report;
        }
        return AsyncStream<PipelineEvent>::produce([raw, answer, onComplete](const auto& out, const CancelToken&) {
            out.yield(PipelineEvent{PipelineEvent::FinalTranscript{raw}});
            out.yield(PipelineEvent{PipelineEvent::CleanedDelta{"Clean " + raw}});
            // The report comes between the text and the Completed event. A lost race can therefore
            // still stop the take: the consumer sees the final text and the delta, but no
            // completion.
            if (onComplete && answer) {
                onComplete(answer->first, answer->second);
                onComplete("unconfirmed", std::nullopt); // a later report changes nothing
            }
            out.yield(PipelineEvent{PipelineEvent::Completed{DictationResult{raw, "Clean " + raw, true}}});
        });
    }
    AsyncStream<PipelineEvent> runChunked(std::shared_ptr<ChunkedTranscriptionSession> session, RunInput,
                                          bool allowWholeFileFallback) override {
        {
            std::lock_guard lock(mutex);
            // A session given the recorded plan has chunks under way and is not severed.
            chunked.push_back({session && !session->severIfNoChunkEmitted(), allowWholeFileFallback});
        }
        return AsyncStream<PipelineEvent>::produce([](const auto& out, const CancelToken&) {
            out.yield(PipelineEvent{PipelineEvent::Completed{DictationResult{"batch", "Batch.", true}}});
        });
    }
    std::shared_ptr<ChunkedTranscriptionSession> makeChunkedSession(
        const DictionarySnapshot&, TranscriptionEngine engine, const ChunkedTranscriptionParameters& parameters,
        const std::vector<std::string>&, bool, std::optional<ASRTakeRequestContext> requestContext,
        std::int64_t version) override {
        EXPECT_EQ(version, 2);
        // Builds the real session class, so whether chunks are under way is decided by production
        // code and not by the fake.
        return ChunkedTranscriptionSession::make(std::make_shared<NoRecognizer>(), engine, nullptr, parameters, 1,
                                                 std::nullopt, std::move(requestContext), version,
                                                 *SystemClock::shared());
    }

    // Guards the members while pipeline calls may come from another thread. The tests set report
    // before the stream starts and read the lists after it has been drained, without the lock.
    std::mutex mutex;
    std::optional<Report> report; // what the clean-up reply reports of the completion
    std::vector<Post> posts;
    std::vector<Chunked> chunked;
};

// The events as short lines, and how the stream ended: "" normally, "parked:<detail>", "discarded",
// "cancelled", or another error's text.
struct Outcome {
    std::vector<std::string> events;
    std::string end;
};

// Completed is shown by its cleaned text alone, and event types not named here become "other", so
// an unexpected event still shows up in the comparison.
std::string line(const PipelineEvent& event) {
    return std::visit(
        [](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, PipelineEvent::FinalTranscript>) return "final:" + e.text;
            if constexpr (std::is_same_v<E, PipelineEvent::CleanedDelta>) return "delta:" + e.text;
            if constexpr (std::is_same_v<E, PipelineEvent::Completed>) return "completed:" + e.result.cleanedText;
            if constexpr (std::is_same_v<E, PipelineEvent::NoSpeech>) return "noSpeech";
            return "other";
        },
        event.value);
}

// An error ends the loop but keeps the events read so far, so a row can expect both partial text
// and a parked or discarded end. The specific handlers stand before std::exception, which would
// otherwise take them all.
Outcome drain(AsyncStream<PipelineEvent> stream) {
    Outcome o;
    try {
        while (auto event = stream.next()) o.events.push_back(line(*event));
    } catch (const net::SonioxTakeParked& parked) {
        EXPECT_STREQ(parked.what(), "Recording saved — finishing in the background");
        o.end = "parked:" + parked.detail;
    } catch (const SonioxTakeDiscarded&) {
        o.end = "discarded";
    } catch (const ScrivetError& error) {
        o.end = error.is<ScrivetError::Cancelled>() ? "cancelled" : error.what();
    } catch (const std::exception& error) {
        o.end = error.what();
    }
    return o;
}

class TakeDelivery : public TakeCoordinator {
protected:
    // Creates new marks for each coordinator and keeps them in the fixture. completionKind()
    // dereferences them, so it may be called only after this.
    std::shared_ptr<Coordinator> makeMarked() {
        return make([&](auto& a) {
            marks = std::make_shared<TakeLatencyMarks>(a.takeID, 1, 1);
            a.latencyMarks = marks;
        });
    }
    TakePipeline::RunInput input(bool enhance) const {
        TakePipeline::RunInput in;
        in.wav = wav;
        in.snapshot = std::make_shared<const DictionarySnapshot>(UserDictionary{});
        in.enhanceEnabled = enhance;
        in.languages = {"de"};
        return in;
    }
    // Drains the stream while virtual time passes a second at a time (for the waits that end by time).
    Outcome drainAdvancing(AsyncStream<PipelineEvent> stream) {
        // Draining needs its own thread, because it may sleep on the virtual clock that this
        // thread has to advance. Each 20 ms without a result moves time on by 1 s, for 200 s at
        // most; get() then waits for whatever is left.
        auto done = std::async(std::launch::async, [&] { return drain(std::move(stream)); });
        for (int i = 0; i < 200 && done.wait_for(20ms) != std::future_status::ready; ++i) clock.advance(1s);
        return done.get();
    }
    // Returns the "resolved" lines and empties the whole list, lines of other kinds included. A
    // call with its result ignored is how a test discards lines left by its setup.
    std::vector<std::string> resolvedLines() {
        std::lock_guard lock(qaMutex);
        std::vector<std::string> out;
        for (const auto& l : qaLines) {
            if (l.rfind("resolved ", 0) == 0) out.push_back(l);
        }
        qaLines.clear();
        return out;
    }
    std::optional<TakeLatencyMarks::Completion> completionKind() const { return marks->snapshot().completion; }

    const std::string wav = testsupport::speechWAV(2.0);
    std::shared_ptr<FakePipeline> pipeline = std::make_shared<FakePipeline>();
    std::shared_ptr<TakeLatencyMarks> marks;
};

const std::string missingState = R"({"ok":true,"state":"missing"})";
// The streamed text is "Añorga", and the fake pipeline puts "Clean " in front of it, so these
// three lines stand for one complete delivery.
const std::vector<std::string> cleanedAnorga = {"final:Añorga", "delta:Clean Añorga", "completed:Clean Añorga"};

// The first control signal decides the whole take, without any stream of this test's making.
TEST_F(TakeDelivery, TheFirstSignalDecidesTheRouteTheEndAndTheTrace) {
    using C = ControlSignal;
    const std::string silent(44 + 64000, '\0');
    // A row combines the queued signal, the state left by a judged recording and the amount of
    // captured audio. Both no-speech rows show that the state can outweigh the signal: after a
    // silent recording, a batch signal gives NoSpeech and starts no batch run.
    struct Row {
        const char* name;
        std::optional<ControlSignal> first;
        std::optional<std::string> finishedWav; // a finished stream judged over this recording first
        double capturedSeconds;
        std::vector<std::string> events;
        std::string end;
        std::vector<std::string> resolved;
        std::vector<bool> planned; // one per chunked run
    };
    // "delivered" and "delivered without evidence" send the same signal; only the former has an
    // accepted stream, and without one there is no text to deliver, so the take parks. Among the
    // batch rows, 2 s of capture leave the session without a plan, while 70 s have chunks under
    // way.
    const std::vector<Row> rows = {
        {"no signal", std::nullopt, {}, 0, {}, "parked:resolution_timeout",
         {"resolved route=groqFallback reason=eosTimeout"}, {}},
        {"cancelled", C{C::Cancelled{}}, {}, 0, {}, "cancelled", {}, {}},
        {"admitted completed", C{C::AdmittedCompleted{}}, {}, 0, {}, "parked:already_complete",
         {"resolved route=groqFallback reason=none"}, {}},
        {"delivered without evidence", C{C::Delivered{}}, {}, 0, {}, "parked:delivered_without_evidence", {}, {}},
        {"delivered", C{C::Delivered{}}, wav, 0, cleanedAnorga, "", {"resolved route=sonioxRealtime reason=none"}, {}},
        {"deferred", C{C::DeferredToRecovery{SonioxFailure::admissionUnavailable}}, {}, 0, {},
         "parked:admissionUnavailable", {"resolved route=groqFallback reason=admissionUnavailable"}, {}},
        {"routed, short take", C{C::GroqRouted{"quota"}}, {}, 2, {"completed:Batch."}, "",
         {"resolved route=groqOnly reason=none"}, {false}},
        {"routed, long take", C{C::GroqRouted{"quota"}}, {}, 70, {"completed:Batch."}, "",
         {"resolved route=groqOnly reason=none"}, {true}},
        {"fell back", C{C::FellBackToGroq{SonioxFailure::streamError}}, {}, 2, {"completed:Batch."}, "",
         {"resolved route=groqFallback reason=streamError"}, {false}},
        {"fell back, no speech", C{C::FellBackToGroq{SonioxFailure::safetyRejected}}, silent, 0, {"noSpeech"}, "",
         {"resolved route=groqFallback reason=safetyRejected"}, {}},
        {"routed, no speech", C{C::GroqRouted{"quota"}}, silent, 0, {"noSpeech"}, "",
         {"resolved route=groqFallback reason=safetyRejected"}, {}},
    };
    // Made once for the whole table. It has to be at least as long as the longest capturedSeconds,
    // since the loop below takes its blocks from it.
    const auto speech = AudioGate::decodePCM16(testsupport::speechWAV(70.0));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        pipeline = std::make_shared<FakePipeline>();
        auto c = makeMarked();
        const std::size_t samples = static_cast<std::size_t>(row.capturedSeconds * 16000);
        // 2 s are 32,000 samples, or 10 blocks of 3200; 70 s are 350 blocks. With 0 s nothing is
        // fed.
        for (std::size_t i = 0; i < samples; i += 3200) {
            c->consumeAudio(std::span(speech).subspan(i, std::min<std::size_t>(3200, samples - i)), 1);
        }
        // The verdict is run for what it leaves in the coordinator, and its result is dropped:
        // speech leaves accepted text to deliver, silence leaves a safety rejection.
        if (row.finishedWav) {
            c->recordingStopped(*row.finishedWav);
            const auto frame = SonioxProtocol::decode(finishedFrame);
            (void)c->streamFinishedVerdict(std::get<SonioxResultFrame>(frame));
        }
        if (row.first) c->signals().yield(*row.first);
        // Drops the lines written so far, so the comparison below sees only what the delivery
        // logs.
        resolvedLines();
        const auto outcome = drainAdvancing(c->pipelineEvents(pipeline, input(false)));
        EXPECT_EQ(outcome.events, row.events);
        EXPECT_EQ(outcome.end, row.end);
        EXPECT_EQ(resolvedLines(), row.resolved);
        std::vector<bool> planned;
        for (const auto& run : pipeline->chunked) {
            planned.push_back(run.planned);
            EXPECT_TRUE(run.allowWholeFile);
        }
        EXPECT_EQ(planned, row.planned);
        // The Delivered signal means the completion is already settled, so the post stage gets no
        // session to complete again, and the mark names the claim as the source.
        if (std::string(row.name) == "delivered") {
            ASSERT_EQ(pipeline->posts.size(), 1u);
            EXPECT_FALSE(pipeline->posts[0].session); // no completion rides on it
            EXPECT_EQ(pipeline->posts[0].language, "de");
            EXPECT_EQ(completionKind(), TakeLatencyMarks::Completion::claim);
            EXPECT_TRUE(marks->tick(LatencyInstrumentation::Stage::completionResolved).has_value());
        } else {
            EXPECT_TRUE(pipeline->posts.empty());
        }
        c->cancelTake(false);
    }
}

// The accepted stream's completion, asked first or carried by the clean-up request, settles the take.
TEST_F(TakeDelivery, TheCompletionAnswerDeliversDiscardsOrParksTheStreamedText) {
    struct Row {
        const char* name;
        bool enhance;                         // clean-up runs: the completion rides on it
        std::optional<std::string> contextual; // the accepted text after a contextual pass
        std::optional<Report> report;          // what the clean-up reply reports
        std::optional<SonioxScriptedReply> echo;
        std::vector<std::string> events;
        std::string end;
        std::vector<bool> postsWithSession;
        std::optional<TakeLatencyMarks::Completion> completion;
        const char* checkpoint; // terminal, classification, sidecar named
    };
    using K = TakeLatencyMarks::Completion;
    // Builds a completion reply that names the winning text by its fingerprint.
    const auto echoOf = [](const std::string& s, const std::string& fingerprint) {
        return SonioxScriptedReply::json(200, R"({"ok":true,"state":")" + s + R"(","raw_fingerprint":")" +
                                                  fingerprint + R"("})");
    };
    const std::string anorga = SonioxFingerprint::hex("Añorga");
    // The floor row posts twice. The contextual text goes out first with the session attached,
    // then the report names the fingerprint of "Añorga", so that text is posted again, now without
    // a session because the completion is settled. In the last row the fingerprint fits neither
    // text, and the take parks before anything is posted.
    const std::vector<Row> rows = {
        {"complete first", false, {}, {}, echoOf("completed", anorga), cleanedAnorga, "", {false}, K::completeFirst,
         "finalizedSoniox context_free final_text.txt"},
        {"complete first, lost race", false, {}, {}, state("groq_fallback_claimed"), {}, "discarded", {},
         K::completeFirst,
         "streaming context_free final_text.txt"},
        {"piggy-back with report", true, {}, Report{"completed", anorga}, {}, cleanedAnorga, "", {true}, K::piggyback,
         "finalizedSoniox context_free final_text.txt"},
        {"piggy-back without report", true, {}, {}, echoOf("completed", anorga), cleanedAnorga, "", {true},
         K::completeFirst, "finalizedSoniox context_free final_text.txt"},
        {"piggy-back, lost race", true, {}, Report{"groq_fallback_claimed", std::nullopt}, {},
         {"final:Añorga", "delta:Clean Añorga"}, "discarded", {true}, K::piggyback,
         "streaming context_free final_text.txt"},
        {"piggy-back, the floor won", true, "Añorga Straße", Report{"completed", anorga}, {},
         {"final:Añorga Straße", "delta:Clean Añorga Straße", "final:Añorga", "delta:Clean Añorga",
          "completed:Clean Añorga"},
         "", {true, false}, K::piggyback, "finalizedSoniox context_free final_text.txt"},
        {"unknown winner", false, "Añorga Straße", {}, echoOf("completed", "00000000000000ff"), {},
         "parked:winner_identity_unknown", {}, std::nullopt, "streaming context_free final_text.txt"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        pipeline = std::make_shared<FakePipeline>();
        pipeline->report = row.report;
        const auto completesBefore = callsOf(SonioxCallKind::complete).size();
        soniox.script(SonioxCallKind::admission, {SonioxScriptedReply::json(200, admissionBody())});
        // Rows that expect no completion call get a server error in its place, and the call count
        // below catches one made by mistake.
        soniox.script(SonioxCallKind::complete, {row.echo.value_or(serverError)});
        test::Gate claimHeld; // a fallback claim stays unanswered
        soniox.script(SonioxCallKind::claimFallback, {{200, missingState, std::nullopt, claimHeld}});
        auto c = makeMarked();
        finishStream(*c);
        // Accepted after the stream has finished, so the context-free text is already stored. The
        // record keeps the context_free class in these rows too.
        if (row.contextual) {
            ASSERT_TRUE(c->acceptContextual(*row.contextual));
        }
        // finishStream() leaves no signal waiting, so the one that starts the completion has to be
        // queued by hand.
        c->signals().yield(ControlSignal{ControlSignal::ReadyForCompletion{}});
        // Plain drain() leaves the virtual clock alone, so no outcome in this table can come from
        // a deadline.
        const auto outcome = drain(c->pipelineEvents(pipeline, input(row.enhance)));
        EXPECT_EQ(outcome.events, row.events);
        EXPECT_EQ(outcome.end, row.end);
        std::vector<bool> withSession;
        for (const auto& post : pipeline->posts) {
            withSession.push_back(post.session.has_value());
            if (post.session) {
                EXPECT_EQ(*post.session, (SonioxSessionRef{c->takeID(), 2000, "2026-12-14", std::nullopt}));
            }
        }
        EXPECT_EQ(withSession, row.postsWithSession);
        EXPECT_EQ(completionKind(), row.completion);
        const bool asked = row.echo.has_value();
        // Without clean-up the completion is asked directly. With it, the call is made only when
        // the reply carried no report.
        EXPECT_EQ(callsOf(SonioxCallKind::complete).size(), completesBefore + (asked ? 1 : 0));
        EXPECT_EQ(pythonRead(c->directory() / "checkpoint.json",
                             "d['terminal'], d['contextClassification'], d['finalTextSidecar']"),
                  row.checkpoint);
        // The gate has to open before the wait below, because a claim still held there would keep
        // the background work from ending.
        claimHeld.open();
        c->cancelTake(false);
        ASSERT_TRUE(c->waitForBackgroundWork(10s));
    }
}

// An unconfirmed completion makes the machine claim the batch route; the delivery then waits, within
// the resolution's deadline, for the signal that settles the take.
TEST_F(TakeDelivery, WhileTheFallbackIsClaimedTheNextDecidingSignalSettlesTheTake) {
    using C = ControlSignal;
    struct Row {
        const char* name;
        std::vector<ControlSignal> signals;
        std::vector<std::string> events;
        std::string end;
        std::size_t completeCalls;
        std::vector<std::string> resolved;
    };
    // GroqRouted and AdmittedCompleted would decide a take as its first signal, but at this stage
    // they are passed over. In the exhausted row five ReadyForCompletion signals are queued, the
    // opening one plus four, yet only four completion calls are made. With no further signal the
    // claim's deadline parks the take.
    const std::vector<Row> rows = {
        {"ignored, then deferred",
         {C{C::GroqRouted{"quota"}}, C{C::AdmittedCompleted{}},
          C{C::DeferredToRecovery{SonioxFailure::completionUnconfirmed}}},
         {}, "parked:completionUnconfirmed", 1, {"resolved route=groqFallback reason=completionUnconfirmed"}},
        {"cycles exhausted", std::vector<ControlSignal>(4, C{C::ReadyForCompletion{}}), {},
         "parked:completion_cycles_exhausted", 4, {"resolved route=groqFallback reason=completionUnconfirmed"}},
        {"delivered", {C{C::Delivered{}}}, cleanedAnorga, "", 1, {"resolved route=sonioxRealtime reason=none"}},
        {"fell back", {C{C::FellBackToGroq{SonioxFailure::completionUnconfirmed}}}, {"completed:Batch."}, "", 1,
         {"resolved route=groqFallback reason=completionUnconfirmed"}},
        {"cancelled", {C{C::AdmittedCompleted{}}, C{C::Cancelled{}}}, {}, "cancelled", 1, {}},
        {"deadline", {}, {}, "parked:claim_timeout", 1, {"resolved route=groqFallback reason=completionUnconfirmed"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        pipeline = std::make_shared<FakePipeline>();
        const auto completesBefore = callsOf(SonioxCallKind::complete).size();
        const auto claimsBefore = callsOf(SonioxCallKind::claimFallback).size();
        soniox.script(SonioxCallKind::admission, {SonioxScriptedReply::json(200, admissionBody())});
        // Each completion call is answered "unconfirmed", so no row can settle through the
        // completion itself; the queued signals or the deadline have to do it.
        soniox.script(SonioxCallKind::complete, {state("unconfirmed")});
        test::Gate claimHeld;
        soniox.script(SonioxCallKind::claimFallback, {{200, missingState, std::nullopt, claimHeld}});
        auto c = makeMarked();
        finishStream(*c);
        c->signals().yield(ControlSignal{ControlSignal::ReadyForCompletion{}});
        // Queued behind ReadyForCompletion and before draining, so the delivery reads them in
        // exactly this order.
        for (const auto& s : row.signals) c->signals().yield(s);
        resolvedLines();
        // Virtual time has to pass here, as the deadline row ends by nothing else.
        const auto outcome = drainAdvancing(c->pipelineEvents(pipeline, input(false)));
        EXPECT_EQ(outcome.events, row.events);
        EXPECT_EQ(outcome.end, row.end);
        EXPECT_EQ(callsOf(SonioxCallKind::complete).size(), completesBefore + row.completeCalls);
        EXPECT_EQ(resolvedLines(), row.resolved);
        // The claim is made in each row, even where a queued signal settles the take first. Its
        // reply stays held until the outcome has been compared.
        EXPECT_TRUE(waitCalls(SonioxCallKind::claimFallback, claimsBefore + 1)); // the machine claimed
        claimHeld.open();
        c->cancelTake(false);
        ASSERT_TRUE(c->waitForBackgroundWork(10s));
    }
}

} // namespace
} // namespace scrivet
