/*
 * Builds a real take controller around fakes, so that a test decides when anything happens. A test
 * adjusts the public members, calls makeController, starts a take and feeds it audio, and then
 * answers the pipeline run that the stop brought about. Time moves only through the manual clock,
 * and main-queue work runs only while a helper such as settle, advance or feed drains it. The
 * fakes outlive a controller, so what they wrote down adds up when a test makes a second one.
 * Settings that makeController copies, such as the session or the finishing, must be in place
 * before it is called.
 */
#pragma once
// A take controller over a capture engine on fake hardware, a store in a temporary folder, a
// signed-in session, the manual clock and a drained main queue; its neighbours are fakes that write
// down what they were asked: the pipeline (each run's stream fed by the caller), the durable
// coordinator and its capture sessions, the realtime coordinator and routing cache, the finishing and
// the sounds. The tests' fixture and the benchmarks share it; what goes wrong is reported through
// `failed`.

#include "Support/FakeAudioHardware.hpp"
#include "Support/FakeSoundPlayer.hpp"
#include "Support/InsertionPlatformFakes.hpp"
#include "Support/TemporaryDirectory.hpp"

#include "ScrivetMac/Audio/AudioCapture.hpp"
#include "ScrivetMac/Controller/DictationController.hpp"
#include "ScrivetMac/Controller/TriggerTrace.hpp"
#include "ScrivetMac/Durability/MacDestinationLease.hpp"

#include "ScrivetCore/Account/SessionManager.hpp"
#include "ScrivetCore/Durability/DurableTakeRequestSnapshot.hpp"
#include "ScrivetCore/Model/TakeLatencyMarks.hpp"
#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Support/AppNotifications.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace scrivet {

// A take state as a failed expectation shows it.
inline void PrintTo(const TakeState& state, std::ostream* out) {
    // Declared in the namespace of TakeState because GoogleTest finds the printer by argument
    // lookup. States with a text or message print it, and the rest print only their index in the
    // variant.
    std::visit(
        [out, &state](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, TakeState::Listening>) *out << "listening(" << value.partial << ")";
            else if constexpr (std::is_same_v<T, TakeState::Cleaning> || std::is_same_v<T, TakeState::Inserted> ||
                               std::is_same_v<T, TakeState::CopiedToClipboard>)
                *out << "text(" << value.text << ")";
            else if constexpr (std::is_same_v<T, TakeState::Error>) *out << "error(" << value.message << ")";
            else if constexpr (std::is_same_v<T, TakeState::Notice>)
                *out << "notice(" << static_cast<int>(value.kind) << ", " << value.message << ")";
            else *out << "state #" << state.value.index();
        },
        state.value);
}

} // namespace scrivet

namespace scrivet::test {

using namespace std::chrono_literals;

// Used both for the signed-in session and as the durable coordinator's default owner, so the two
// agree unless a test changes one.
inline constexpr const char* userID = "user-1";

// A recognizer that is never reached before a chunk is cut (the tests' takes stay within the gate).
class IdleTranscriber final : public TranscriptionProvider {
public:
    // Throws rather than returning an empty text, so a chunk that is cut after all shows up as a
    // failure and not as silence.
    Transcription transcribe(std::string_view, const TranscriptionOptions&, CancelToken) override {
        throw ScrivetError::network("no recognizer in this test");
    }
};

// One run the controller started: what it was given, and the continuation the test feeds.
struct PipelineRun {
    // Names the pipeline method that was called. The namespace below is filled only for batch
    // runs, and the whole-file flag only for chunked ones.
    std::string kind; // "batch", "chunked", "pretranscribed" or "realtime"
    TakePipeline::RunInput input;
    std::string operationNamespace;
    bool allowWholeFileFallback = false;
    // Copies of a run feed the same stream, which is why lastRun and the harness's nextRun can
    // hand out copies.
    AsyncStream<PipelineEvent>::Continuation continuation;
};

// Starts no recognition of its own: each run method passes its input to record and returns a
// stream that stays open until the test finishes it. Calls may come from workers, so the lists and
// counters are guarded by one mutex.
class FakeTakePipeline final : public TakePipeline {
public:
    AsyncStream<PipelineEvent> run(RunInput input, std::string operationNamespace) override {
        return record("batch", std::move(input), std::move(operationNamespace), false);
    }
    // The session passed in is ignored, as the test supplies the outcome through the stream.
    AsyncStream<PipelineEvent> runChunked(std::shared_ptr<ChunkedTranscriptionSession>, RunInput input,
                                          bool allowWholeFileFallback) override {
        return record("chunked", std::move(input), "", allowWholeFileFallback);
    }
    std::shared_ptr<ChunkedTranscriptionSession> makeChunkedSession(
        const DictionarySnapshot&, TranscriptionEngine engine, const ChunkedTranscriptionParameters& parameters,
        const std::vector<std::string>&, bool, std::optional<ASRTakeRequestContext> requestContext,
        std::int64_t chunkingPolicyVersion) override {
        std::lock_guard guard(mutex);
        // A real session, not a fake, but over a recognizer that only throws. It runs on the
        // system clock, so advancing the harness's manual clock does not move it.
        ++chunkedSessions;
        lastChunkedSession = ChunkedTranscriptionSession::make(std::make_shared<IdleTranscriber>(), engine, nullptr,
                                                               parameters, 1, std::nullopt, std::move(requestContext),
                                                               chunkingPolicyVersion, *SystemClock::shared());
        return lastChunkedSession;
    }
    // The transcript and the session details are dropped. Only the run input can be checked
    // afterwards.
    AsyncStream<PipelineEvent> runPretranscribed(std::string, RunInput input, std::string, std::optional<std::string>,
                                                 std::shared_ptr<const SonioxSessionRef>, SonioxCompletionReport,
                                                 std::shared_ptr<TakeLatencyMarks>, std::vector<std::string>) override {
        return record("pretranscribed", std::move(input), "", false);
    }
    // The preview clean-ups asked for, answered at once with `previewAnswer`.
    struct PreviewCall {
        std::string raw;
        FormattingMode mode = FormattingMode::clean;
        std::optional<DestinationContext> context;
        std::string language;
        std::optional<std::string> scriptMode;
        std::optional<std::string> takeId;
        double deadline = 0;
    };
    // Answers before it returns, with the same answer for every call until a test changes it. A
    // test sees from the recorded arguments what was asked.
    PreviewCleanupResult previewCleanup(const std::string& raw, const DictionarySnapshot&, FormattingMode mode,
                                        const std::optional<DestinationContext>& context, const std::string& language,
                                        const std::optional<std::string>& scriptMode,
                                        const std::optional<std::string>& takeId, double deadline,
                                        CancelToken) override {
        std::lock_guard guard(mutex);
        previewCalls.push_back({raw, mode, context, language, scriptMode, takeId, deadline});
        return previewAnswer;
    }
    void prewarmConnection() override { count("connection"); }
    void prewarmAuth() override { count("auth"); }
    void warmUp(TranscriptionEngine engine, CancelToken) override {
        // Two keys for all engines: anything other than parakeet is counted under the second.
        count(engine == TranscriptionEngine::parakeet ? "parakeet" : "groq");
    }
    void warmEdgeCleanupOnce(const std::shared_ptr<TokenProvider>&, CancelToken) override { count("edge"); }

    // Creates the stream, keeps its writing end with the run's arguments and returns the reading
    // end. The harness's runCount check sees the run as soon as it is listed here.
    AsyncStream<PipelineEvent> record(std::string kind, RunInput input, std::string operationNamespace, bool fallback) {
        auto [stream, continuation] = AsyncStream<PipelineEvent>::makeStream();
        std::lock_guard guard(mutex);
        runs.push_back({std::move(kind), std::move(input), std::move(operationNamespace), fallback, continuation});
        // The name comes from a structured binding, which a plain return would copy instead of
        // move.
        return std::move(stream);
    }
    int warmUps(const std::string& kind) const {
        std::lock_guard guard(mutex);
        auto it = warmCounts.find(kind);
        // A kind that was never warmed has no entry and counts as zero.
        return it == warmCounts.end() ? 0 : it->second;
    }
    std::size_t runCount() const {
        std::lock_guard guard(mutex);
        return runs.size();
    }
    PipelineRun lastRun() const {
        std::lock_guard guard(mutex);
        // Needs at least one run, because the back of an empty vector is undefined. Wait with
        // runCount or nextRun first.
        return runs.back();
    }

    // Not recursive: code that holds it must not call the counting helpers or record, which lock
    // it themselves.
    mutable std::mutex mutex;
    // In starting order and only ever appended to. The harness's nextRun keeps an index into this
    // list, so clearing it would make that index wrong.
    std::vector<PipelineRun> runs;
    std::map<std::string, int> warmCounts;
    int chunkedSessions = 0;
    std::shared_ptr<ChunkedTranscriptionSession> lastChunkedSession;
    std::vector<PreviewCall> previewCalls;
    PreviewCleanupResult previewAnswer = PreviewCleanupResult::cleaned("Cleaned preview.");

private:
    void count(const std::string& kind) {
        std::lock_guard guard(mutex);
        ++warmCounts[kind];
    }
};

// A durable capture session whose journal admissions are written down and can be refused.
class FakeCaptureSession final : public MacDurableCaptureSession {
public:
    using MacDurableCaptureSession::MacDurableCaptureSession;
    // A refusal returns the test's code unchanged and leaves the record where it was. Only an
    // accepted record is moved into the list and answered with 0.
    int admit(CaptureJournalRecord&& record) override {
        std::lock_guard guard(mutex);
        if (refuseWith != 0) return refuseWith;
        records.push_back(std::move(record));
        return 0;
    }
    // Returns a copy taken under the lock, so a test can walk through it while the capture still
    // admits records.
    std::vector<CaptureJournalRecord> admitted() const {
        std::lock_guard guard(mutex);
        return records;
    }
    // Adds up the audio records only: two of them with 320 samples each give 640, whatever other
    // kinds lie between.
    std::size_t admittedSamples() const {
        std::lock_guard guard(mutex);
        std::size_t n = 0;
        for (const auto& record : records)
            if (const auto* audio = std::get_if<JournalRecords::Audio>(&record)) n += audio->frame.floatSamples.size();
        return n;
    }
    // The run waits here, on its worker, before it records the take's outcome.
    void awaitJournalSealed() override {
        // Replaces the real wait. Without a hook it returns at once; with one, a test can hold the
        // worker here or look at the state before the outcome is recorded.
        if (onAwaitSealed) onAwaitSealed();
    }
    // The upload waits here before it sends the take's audio.
    void awaitStopWritten() override {
        // Works like the hook above, but at the point before the upload, so that a test can
        // arrange which of the two goes on first.
        if (onAwaitStopWritten) onAwaitStopWritten();
    }
    // 0 accepts everything. Any other value is returned for each record from then on, until it is
    // set back.
    int refuseWith = 0;
    mutable std::mutex mutex;
    std::vector<CaptureJournalRecord> records;
    std::function<void()> onAwaitSealed;
    std::function<void()> onAwaitStopWritten;
};

// Stands in for the durable coordinator: it does no storage work, writes each request down by name
// and take, and answers from the switches below. Tests check a take through count and outcomes,
// for example that exactly one outcome was recorded for it.
class FakeDurability final : public MacWeakConnectivityDurability {
public:
    bool isEnabled() const override { return enabled; }
    bool isDrainEnabled() const override { return enabled; }
    std::shared_ptr<MacDurableCaptureSession> beginCapture(const MacDurableRecipe& recipe, const std::string&,
                                                           const std::string& takeID,
                                                           std::shared_ptr<TakeLatencyClock> latencyClock) override {
        // The call and its recipe are written down before the switches are looked at, so a test
        // also sees an attempt that throws or gets no session.
        note("begin", takeID);
        recipes.push_back(recipe);
        if (beginThrows) throw ScrivetError::decoding("journal folder unwritable");
        // Answers with no session and no error, which is a different case from the throw above.
        if (ephemeral) return nullptr;
        // Only the owner and the take ID vary. The owner is the one canCommit later compares with.
        DurableTakeIdentity identity(owner, "generation-1", takeID, DurableTakePurpose::normal, 1, "2026-12-13",
                                     Date{});
        session = std::make_shared<FakeCaptureSession>(identity, nullptr, nullptr, std::move(latencyClock));
        // Runs before the controller gets the session, so a test can set a refusal or a hook that
        // already applies to the first record.
        if (onSession) onSession(*session);
        return session;
    }
    void discard(const std::shared_ptr<MacDurableCaptureSession>& session, const std::string& reason) override {
        // The reason becomes part of the call's name, so counting "discard" finds all discards and
        // "discard:" with a reason only those. Without a session the take is noted as empty.
        note("discard:" + reason, session ? session->identity.takeID : "");
    }
    void stopped(const std::shared_ptr<MacDurableCaptureSession>& session, const std::string& wav) override {
        note("stopped", session ? session->identity.takeID : "");
        // Keeps the size only, which is enough to tell a full recording from an empty one.
        stoppedWavBytes.push_back(wav.size()); // sign-out fence and account upkeep
    }
    void recordResult(const std::string& takeID, const MacDurableResult& result) override {
        note("result", takeID);
        results.push_back(result);
    }
    void recordFailure(const std::string& takeID, std::exception_ptr error) override {
        // The error's description is part of the name, so a test can match one failure or, by the
        // prefix, all of them.
        note("failure:" + Log::describe(error), takeID);
    }
    void recordProvisionalFallback(const std::string& takeID) override { note("provisional", takeID); }
    // As the coordinator does, the deletion first cancels what the controller still does for the take.
    bool deleteTake(const std::string& takeID) override {
        // Noted first, so the deletion stands in the list ahead of whatever the cancellation makes
        // the controller report. The handler may be unset when no controller has installed any.
        note("delete", takeID);
        if (handlers.onCancelTake) handlers.onCancelTake(takeID);
        return true;
    }
    void foregroundFallbackFinished(const std::string& takeID, const std::string&, bool preserved) override {
        note(std::string("foregroundFinished:") + (preserved ? "kept" : "lost"), takeID);
    }
    void requestClip(const std::string& takeID, const Uuid&, const std::string&) override { note("clip", takeID); }
    // Names without a suffix are compared whole, and the two that carry a reason by their prefix.
    // A clip request or a finalized history is no outcome.
    static bool isOutcome(const std::string& call) {
        return call == "result" || call == "provisional" || call == "delete" || call.starts_with("discard:") ||
               call.starts_with("failure:");
    }
    void historyFinalized(const std::string& takeID) override { note("historyFinalized:" + takeID, takeID); }
    // --- Controller wiring: the installed handlers, retries asked for and the audio answered ---
    void installHandlers(MacDurabilityHandlers installed) override {
        // The newest handlers replace the earlier ones, while the counter shows how often a
        // controller installed them.
        ++handlerInstalls;
        handlers = std::move(installed);
    }
    void retryNow(const std::string& takeID) override { note("retryNow", takeID); }
    std::optional<std::filesystem::path> materializeAudio(const std::string& takeID) override {
        note("materializeAudio", takeID);
        // Hands out the path a test has set. While it is unset the answer is that there is no
        // audio.
        return audio;
    }
    MacDurabilityHandlers handlers;
    int handlerInstalls = 0;
    std::optional<std::filesystem::path> audio;
    // --- end of controller wiring ---
    // --- Durable retry and recovered takes ---
    bool canCommit(const MacDurableWork& work) override {
        // Counts first, then decides. With commitUntil at 2 the first and second checks can pass
        // and the third fails, which lets a test withdraw the permission in the middle of a
        // commit. The work must also belong to the current owner.
        ++commitChecks;
        return commitAllowed && (!commitUntil || commitChecks <= *commitUntil) && work.identity.ownerID == owner;
    }
    bool commitAllowed = true;
    std::optional<int> commitUntil; // the checks after this many answer false
    int commitChecks = 0;
    // --- end of durable retry and recovered takes ---
    // Sign-out fence and account upkeep.
    void invalidateAndPurge() override { note("purge", ""); }
    std::optional<Date> storageAdmissionAssessedAt() const override { return admissionAssessedAt; }
    void scheduleStorageAdmissionRefreshIfQuiescent(bool replacingAged) override {
        note(replacingAged ? "admissionRefresh:aged" : "admissionRefresh:missing", "");
    }
    std::filesystem::path rootURL() const override { return root; }
    std::optional<Date> admissionAssessedAt;
    std::filesystem::path root = "/nonexistent/durable-takes-v1";
    std::vector<std::size_t> stoppedWavBytes; // the WAV handed over with each stop
    // The outcomes recorded: results, provisional fallbacks, deletions, discards and failures; of one
    // take when `takeID` is given.
    int outcomes(const std::optional<std::string>& takeID = std::nullopt) const {
        // Adds one for each call that ended a take. Given an ID, it looks the take up at the same
        // index of the second list.
        int n = 0;
        for (std::size_t i = 0; i < calls.size(); ++i) n += isOutcome(calls[i]) && (!takeID || callTakeIDs[i] == *takeID);
        return n;
    }
    // Matches by prefix, so "failure" counts failures of every kind. An empty prefix would count
    // all calls.
    int count(const std::string& prefix, const std::optional<std::string>& takeID = std::nullopt) const {
        int n = 0;
        for (std::size_t i = 0; i < calls.size(); ++i)
            n += calls[i].starts_with(prefix) && (!takeID || callTakeIDs[i] == *takeID);
        return n;
    }
    // The one place that appends to the two lists. They must grow together, because the counters
    // pair them by index.
    void note(std::string call, std::string takeID) {
        calls.push_back(std::move(call));
        callTakeIDs.push_back(std::move(takeID));
    }

    bool enabled = true;
    bool ephemeral = false;
    bool beginThrows = false;
    // Changing it after a take has begun makes canCommit refuse that take's work, as if another
    // account had signed in.
    std::string owner = userID;
    // The newest session only. A test that needs an earlier one has to keep its own pointer.
    std::shared_ptr<FakeCaptureSession> session;
    // Without it a test could reach a session only after the controller had it.
    std::function<void(FakeCaptureSession&)> onSession; // called on each new session, before it records
    std::vector<std::string> calls;
    std::vector<std::string> callTakeIDs; // the take of each call
    std::vector<MacDurableRecipe> recipes;
    std::vector<MacDurableResult> results;
};

// Counts what the controller sends to a realtime take and connects to nothing. The harness keeps
// one for each take that asks for a coordinator, in the order they were made.
class FakeSonioxCoordinator final : public RealtimeTake {
public:
    void begin() override { ++begun; }
    // One entry for each cancellation, holding the flag it came with, so both the number and the
    // kind can be checked.
    void cancelTake(bool startServerRelease) override { cancels.push_back(startServerRelease); }
    // Keeps the number of samples and not their content. The counter is atomic so that a test can
    // read it while audio is still being fed.
    void consumeAudio(std::span<const float> samples, std::uint64_t) override { fedSamples += samples.size(); }
    void consumeSeamSplice(std::uint64_t, std::int64_t, std::span<const float>) override { ++splices; }
    void resolveBridge() override { ++bridgesResolved; }
    void recordingStopped(const std::string& wav) override { stoppedWith = wav.size(); }
    AsyncStream<PipelineEvent> pipelineEvents(std::shared_ptr<TakePipeline> pipeline, TakePipeline::RunInput input) override {
        // The cast is unchecked, so the pipeline has to be the fake one; a test that sets
        // pipelineFactory to something else must not reach this call. Through it a realtime run
        // joins the same list as the others, and finishRun works for it too.
        return static_cast<FakeTakePipeline&>(*pipeline).record("realtime", std::move(input), "", false);
    }
    MacSonioxTakeArguments arguments;
    int begun = 0;
    std::vector<bool> cancels;
    std::atomic<std::size_t> fedSamples{0};
    int splices = 0;
    int bridgesResolved = 0;
    // Empty until the recording stops, so a take that never stopped differs from one that stopped
    // with an empty WAV.
    std::optional<std::size_t> stoppedWith;
};

// Answers routing questions from values the test sets. Hints are kept by account, while the
// degraded flag holds for every account and provider alike.
class FakeRoutingCache final : public MacSonioxRoutingCache {
public:
    std::optional<SonioxRoutingHint> hint(const std::string& account) const override {
        std::lock_guard guard(mutex);
        auto it = hints.find(account);
        // An account without a hint gets nullopt, the answer of a cache that has not been filled.
        return it == hints.end() ? std::nullopt : std::optional(it->second);
    }
    bool providerDegraded(const std::string&, const std::string&, Date) const override { return degraded; }
    std::optional<BreakerSession> beginBreakerSession(const std::string& account, const std::string& generation) override {
        // Always grants a session, and always with the same last value, so refusals cannot be
        // tested through it.
        return BreakerSession{account, generation, 1};
    }
    void recordProviderTerminal(const std::string& type, const BreakerSession&, Date) override {
        std::lock_guard guard(mutex);
        terminals.push_back(type);
    }
    void setHint(SonioxRoutingHint hint) {
        std::lock_guard guard(mutex);
        // The move is only a cast until the assignment runs, so the account ID is still intact
        // when it is read as the key. A second hint for an account replaces the first.
        hints[hint.accountID] = std::move(hint);
    }
    mutable std::mutex mutex;
    std::map<std::string, SonioxRoutingHint> hints;
    std::vector<std::string> terminals;
    bool degraded = false;
};

// Keeps no notes, only the texts it was given, in one list for each way in. A test can therefore
// tell a caught text from a dictated one and a plain dictation from a durable one.
class FakeSlate final : public SlateNotes {
public:
    std::optional<Uuid> activeNoteID() const override { return active; }
    std::optional<Uuid> capture(const std::string& text) override {
        captured.push_back(text);
        return Uuid::random();
    }
    std::optional<Uuid> applyDictation(const std::string& cleaned, const std::string&,
                                       const std::optional<Uuid>& target) override {
        dictated.push_back(cleaned);
        // A given target is answered back. Without one, a random ID stands for a note made on the
        // spot.
        return target.value_or(Uuid::random());
    }
    std::optional<Uuid> applyDurableDictation(const std::string& cleaned, const std::string&, const Uuid& target,
                                              const std::string&) override {
        // A refusal leaves the list untouched, so the controller has to see that nothing was
        // written.
        if (!durableWritable) return std::nullopt;
        durablyDictated.push_back(cleaned);
        return target;
    }
    std::optional<Uuid> active;
    bool durableWritable = true;
    std::vector<std::string> captured;
    std::vector<std::string> dictated;
    std::vector<std::string> durablyDictated;
};

// Takes commits in memory and lets a test choose between success, failure and a repeated
// completion. Of the commit's arguments it keeps only those in Committed.
class FakeHistory final : public TakeHistoryService {
public:
    struct Committed {
        std::optional<std::string> durableTakeID;
        std::string cleaned;
        std::optional<std::string> appName;
        std::string mode;
        std::string wav;
    };
    std::optional<Commit> commitHistory(const std::optional<std::string>& durableTakeID, const std::string&,
                                        const std::string& cleaned, bool, const std::string& wav,
                                        const std::optional<std::vector<std::string>>&,
                                        const std::optional<std::vector<std::string>>&,
                                        const std::optional<std::string>& appName, const std::string& mode,
                                        const std::optional<std::string>&) override {
        // Returns before anything is listed, so a failed commit leaves the list empty.
        if (fails) return std::nullopt;
        commits.push_back({durableTakeID, cleaned, appName, mode, wav});
        // The flag travels back with the commit. The controller does its once-only work, such as
        // archiving the clip, only when it is true.
        return Commit{Uuid::random(), firstCompletion};
    }
    void archiveClip(const Uuid&, const std::string&) override { ++clips; }
    // History clip lookups: answered with `cachedClip`.
    void ensureClipCached(const HistoryItem&, std::function<void(std::optional<std::filesystem::path>)> done) override {
        ++clipLookups;
        // Called before this method returns, so a caller sees its callback run inside its own call
        // rather than later.
        done(cachedClip);
    }
    int clipLookups = 0;
    std::optional<std::filesystem::path> cachedClip;
    bool fails = false;
    bool firstCompletion = true;
    std::vector<Committed> commits;
    int clips = 0;
};

// Takes the place of the controller's own finishing and only writes down what it receives. The
// state and the history therefore stay as they were, unless ownFinishing is set.
class FakeFinishing final : public TakeFinishing {
public:
    bool finishInsertion(const Insertion& insertion) override {
        insertions.push_back(insertion);
        // Set it to false to see what the controller does with a take that could not be delivered.
        return delivers;
    }
    void finishProvisionalInsertion(std::int64_t generation, const std::string& cleaned, const Insertion::Destination&,
                                    bool leaseStillCurrent, const std::shared_ptr<TakeLatencyMarks>&) override {
        provisional.push_back({generation, cleaned, leaseStillCurrent});
    }
    void emitLatencyLine(const std::shared_ptr<TakeLatencyMarks>&) override { ++latencyLines; }

    struct Provisional {
        std::int64_t generation;
        std::string cleaned;
        bool leaseStillCurrent;
    };
    bool delivers = true;
    std::vector<Insertion> insertions;
    std::vector<Provisional> provisional;
    int latencyLines = 0;
};

// Owns the whole arrangement. The order of the members matters: they are made from top to bottom
// and destroyed the other way round, so anything that refers to another member, like the store or
// the inserter, has to stand below it.
class ControllerHarness {
public: // the tables of test cases reach the fakes too
    explicit ControllerHarness(std::function<void(const std::string& what)> onFailure) : failed(std::move(onFailure)) {
        // First of all, so that the lines logged while the rest is built are kept too.
        Log::addSink(logSink);
        hardware->addInput("mic", "Desk Mic", TransportTypeCode::builtIn);
        hardware->setDefaultInput("mic");
        // The microphone is already the default input here. The capture shares the clock and the
        // main queue with the controller, so its callbacks run only when a helper drains that
        // queue.
        capture = AudioCapture::make({hardware, clock.get(), &mainQueue, nullptr, [](const std::string&) {}});
        AppStore::Options options;
        // Inside the temporary folder, so no test sees the settings or statistics of another.
        options.baseURL = folder.path() / "store";
        store = std::make_unique<AppStore>(std::move(options), *clock, mainQueue, notifications, Calendar::utc());
        signIn();
        workspace.setFrontmost(RunningApplication{4242, "org.example.Mail", "Mail"});
        field = accessibility.addField({.role = "AXTextArea", .subrole = std::nullopt});
        // A field in the frontmost application has the focus from the start, so a take has
        // somewhere to paste without further set-up.
        accessibility.focus(field);
    }
    virtual ~ControllerHarness() {
        if (controller) {
            // The tasks end before the shutdown, and a hang is still reported through `failed`,
            // which outlives this body.
            settle();
            controller->shutdown();
        }
        // Runs what the shutdown left queued while the controller still exists, so that no
        // callback arrives after it is gone.
        capture->settle();
        mainQueue.runUntilIdle();
        controller.reset();
        // Last, so that whatever the controller logs on its way out still reaches the sink.
        Log::removeSink(logSink);
    }

    void signIn() {
        // Expires 24 hours after the manual clock's present time. A test that advances further
        // than that works with an expired session.
        AuthSession session{"access", "refresh", userID, "ada@example.com", clock->now() + std::chrono::hours(24)};
        // A new manager replaces the old one. A controller that already exists keeps the one it
        // was made with, so call this, or signOut, before makeController.
        sessions = std::make_shared<SessionManager>(nullptr, session, nullptr, *clock, nullptr, nullptr);
    }
    void signOut() { sessions = std::make_shared<SessionManager>(nullptr, std::nullopt, nullptr, *clock, nullptr, nullptr); }

    // The controller over the fakes; `durable` gives it the durable coordinator.
    void makeController(bool durable = false, bool routing = false) {
        // An earlier controller is brought to rest first, since the old and the new one share the
        // same capture, queue and fakes.
        if (controller) {
            settle();
            controller->shutdown();
        }
        DictationController::Dependencies deps;
        deps.mainQueue = &mainQueue;
        deps.clock = clock.get();
        deps.store = store.get();
        deps.sessions = sessions;
        deps.capture = capture;
        deps.makePipeline = [this](std::shared_ptr<TokenProvider> tokens,
                                   std::function<std::optional<std::string>()> account) -> std::shared_ptr<TakePipeline> {
            // Noted before the choice below, so the providers are listed even when a test supplies
            // its own pipeline.
            pipelineTokens.push_back(tokens);
            if (pipelineFactory) return pipelineFactory(std::move(tokens), std::move(account));
            return pipeline;
        };
        deps.finishing = finishing;
        deps.soundPlayer = sounds;
        if (durable) deps.durability = durability;
        if (routing) deps.sonioxRouting = routingCache;
        deps.makeSonioxCoordinator = [this](MacSonioxTakeArguments arguments) {
            auto coordinator = std::make_shared<FakeSonioxCoordinator>();
            // The fake is built without arguments, so they are stored right after it is made,
            // before the controller sees it.
            coordinator->arguments = std::move(arguments);
            coordinators.push_back(coordinator);
            return coordinator;
        };
        deps.accessibility = &accessibility;
        deps.workspace = &workspace;
        deps.readDestinationContext = [this] {
            // The counter is atomic and raised before it is looked at, so just one read is the
            // first even when reads overlap. It is not reset by makeController, so a second
            // controller's reads are all later ones.
            const int call = ++contextReads;
            // Lets a test hold back the first read and see what the controller does meanwhile. The
            // test must make the future ready, or settle runs into the hang guard.
            if (call == 1 && firstContextRead.valid()) firstContextRead.wait();
            // The first read may answer nothing. Later ones fall back from laterContext to the
            // first context and then to an empty one.
            return call == 1 ? destinationContext : laterContext.value_or(destinationContext.value_or(DestinationContext{}));
        };
        deps.captureDestinationLease = [this](const CancelToken& token) {
            // The real reader over the fake accessibility tree and workspace, so leases follow
            // what a test focuses.
            return MacDestinationLeaseReader(accessibility, workspace, *clock).capture(token);
        };
        deps.leaseStillCurrent = [this](const MacDestinationLease&) {
            std::function<bool()> check;
            {
                // The check is copied under the lock and called outside it. It may then block or
                // install the next check without a deadlock.
                std::lock_guard lock(leaseCheckMutex_);
                check = leaseCheck_;
            }
            return check ? check() : leaseCurrent;
        };
        deps.latencyTraceEnabled = latencyTrace;
        if (hasSlate) deps.slate = slate;
        deps.history = history;
        deps.inserter = inserter.get();
        deps.keys = &keys;
        deps.notifications = &notifications;
        // Overrides the recording fake assigned above. Given none, the controller finishes its
        // takes itself.
        if (ownFinishing) deps.finishing = nullptr;
        // Applied last, so whatever a test changes here wins over everything set before.
        if (adjustDependencies) adjustDependencies(deps);
        controller = DictationController::make(std::move(deps));
    }

    void changeSettings(const std::function<void(Settings&)>& change) {
        // Works on a copy and writes it back in one step, so observers of the settings never see a
        // half-made change.
        Settings settings = store->settings.value();
        change(settings);
        store->settings.set(settings);
    }

    // How long a wait may take before the harness calls it a hang: far beyond any run's need, since a
    // sanitizer build on a loaded two-core machine is many times slower than a desktop.
    static constexpr std::chrono::milliseconds hangGuard{60000};

    // Runs the queues until nothing of the controller is left running but a keep-warm loop of a take
    // that still records (or the hang guard passes).
    void settle() {
        // The capture goes first, because its work can post to the main queue that is drained
        // next.
        capture->settle();
        // A keep-warm loop lasts as long as the recording, so it is the one task allowed to
        // remain: the count must be 1 with it and 0 without.
        const bool quiet = mainQueue.runUntil(
            [&] { return controller->activeTaskCount() == (controller->hasEdgeKeepWarm() ? 1u : 0u); }, hangGuard);
        // Reported but not thrown. The drain below still runs, and the test goes on with a failure
        // already noted.
        if (!quiet) failed("the controller's tasks did not end");
        mainQueue.runUntilIdle();
    }
    // Runs the main queue until `done` holds (at most the hang guard).
    bool runUntil(const std::function<bool()>& done) { return mainQueue.runUntil(done, hangGuard); }
    // Moves the time in one jump and then runs what has become due. Unlike settle, it does not
    // wait for controller tasks on other threads.
    void advance(std::chrono::milliseconds by) {
        clock->advance(by);
        capture->settle();
        mainQueue.runUntilIdle();
    }

    // `count` buffers of 20 ms of a steady level from the microphone.
    void feed(int count, float value = 0.2f) {
        for (int i = 0; i < count; ++i) {
            // 320 samples every 0.02 s make 16,000 a second, so 40 buffers are 0.8 s of sound. The
            // audio comes from "mic"; a test with another input has to call the hardware itself.
            hardware->deliver("mic", std::vector<float>(320, value), pts);
            // Runs on from call to call and across takes, so the buffers always join without a gap
            // or an overlap.
            pts += 0.02;
        }
        capture->settle();
        mainQueue.runUntilIdle();
    }
    // Starts a take and waits until its capture runs and the destination reads are in.
    void startTake(const DictationController::TakeDestination& destination =
                       DictationController::TakeDestination::focusedApp()) {
        controller->start(destination, "test");
        settle();
    }
    // A take of `buffers` 20 ms buffers, started and stopped.
    void record(int buffers, const DictationController::TakeDestination& destination =
                                 DictationController::TakeDestination::focusedApp()) {
        startTake(destination);
        feed(buffers);
        controller->stop("test");
    }
    // Feeds the next run not yet finished here its events, ends it (with `error` when given) and settles.
    void finishRun(const std::vector<PipelineEvent>& events, std::exception_ptr error = nullptr) {
        const auto run = nextRun();
        // The failure has already been reported by nextRun, so nothing more is done here.
        if (!run) return;
        // The events go in before the end, since the stream takes none after it. A null error ends
        // the run normally.
        for (const auto& event : events) run->continuation.yield(event);
        run->continuation.finish(error);
        settle();
    }
    // Waits for the next run not yet taken here and takes it; none (a failure) when none starts.
    std::optional<PipelineRun> nextRun() {
        // With one run already taken, this waits for the count to reach 2 and then hands out the
        // one at index 1. Runs are thus taken in starting order, each of them once.
        if (!runUntil([&] { return pipeline->runCount() > finishedRuns; })) {
            failed("no run started");
            return std::nullopt;
        }
        // Locked only after the wait, because runCount takes the same mutex. The lock is needed
        // because a new run may make the list move its elements.
        std::lock_guard guard(pipeline->mutex);
        return pipeline->runs[finishedRuns++];
    }
    // The shortest result that counts as a completed take: a raw and a cleaned text, marked as
    // cleaned by the model.
    static DictationResult result(std::string cleaned, std::string raw = "raw text") {
        DictationResult r;
        r.rawTranscript = std::move(raw);
        r.cleanedText = std::move(cleaned);
        r.usedLLM = true;
        return r;
    }
    std::vector<std::string> trace() const { return logSink->messages("trigger"); }
    bool traced(const std::string& line) const {
        // Compares whole lines, so a line with anything added to it does not match.
        for (const auto& message : trace())
            if (message == line) return true;
        return false;
    }

    // The first member, and so the last one destroyed, because settle may still report through it
    // while the harness is being taken down.
    std::function<void(const std::string& what)> failed;
    // Changes the controller's dependencies before it is made.
    std::function<void(DictationController::Dependencies&)> adjustDependencies;
    // Above the store, so the folder goes only after the store that writes into it.
    testsupport::TemporaryDirectory folder;
    std::shared_ptr<testsupport::FakeAudioHardware> hardware = std::make_shared<testsupport::FakeAudioHardware>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    // Has no thread of its own here: queued work waits until a helper runs it on the test's
    // thread.
    RunLoop mainQueue;
    std::shared_ptr<MemoryLogSink> logSink = std::make_shared<MemoryLogSink>();
    NotificationCenter notifications;
    // Built in the constructor's body, because it needs the folder, the clock, the queue and the
    // notifications ready.
    std::unique_ptr<AppStore> store;
    std::shared_ptr<SessionManager> sessions;
    std::shared_ptr<AudioCapture> capture;
    // Always made, even when a test supplies its own pipelines. finishRun and nextRun look only at
    // this one.
    std::shared_ptr<FakeTakePipeline> pipeline = std::make_shared<FakeTakePipeline>();
    // When set, the controller's pipelines come from here instead of the fake above.
    TakePipelineFactory pipelineFactory;
    std::vector<std::shared_ptr<TokenProvider>> pipelineTokens;
    // Reaches the controller only when makeController is asked for durability. Until then its
    // switches have no effect.
    std::shared_ptr<FakeDurability> durability = std::make_shared<FakeDurability>();
    std::shared_ptr<FakeRoutingCache> routingCache = std::make_shared<FakeRoutingCache>();
    std::vector<std::shared_ptr<FakeSonioxCoordinator>> coordinators;
    std::shared_ptr<FakeFinishing> finishing = std::make_shared<FakeFinishing>();
    std::shared_ptr<testsupport::FakeSoundPlayer> sounds = std::make_shared<testsupport::FakeSoundPlayer>();
    testing::FakeAccessibility accessibility;
    testing::FakeWorkspace workspace;
    AccessibilityElementRef field;
    std::optional<DestinationContext> destinationContext;
    // The first context read waits for this when it is set; later reads answer laterContext.
    std::shared_future<void> firstContextRead;
    std::optional<DestinationContext> laterContext;
    // Atomic because the reads may come from a worker while the test looks at the number.
    std::atomic<int> contextReads{0};
    // Answers the lease checks as long as no check function is installed.
    bool leaseCurrent = true;
    std::mutex leaseCheckMutex_;
    std::function<bool()> leaseCheck_;
    // Answers the lease checks instead of leaseCurrent when set; the checks run off the main thread,
    // possibly while a test sets the next one.
    void setLeaseCheck(std::function<bool()> check) {
        // Passing an empty function goes back to leaseCurrent.
        std::lock_guard lock(leaseCheckMutex_);
        leaseCheck_ = std::move(check);
    }
    std::shared_ptr<FakeSlate> slate = std::make_shared<FakeSlate>();
    // Set to false before makeController for a controller that has no Slate at all.
    bool hasSlate = true;
    std::shared_ptr<FakeHistory> history = std::make_shared<FakeHistory>();
    testing::FakePasteboard pasteboard;
    testing::FakeKeySynthesizer keys;
    // The real inserter over the fake field, clipboard and keys. It is made here in its
    // initializer, so the members it refers to must stay above it.
    std::unique_ptr<TextInserter> inserter =
        std::make_unique<TextInserter>(accessibility, pasteboard, keys, workspace, *clock, mainQueue);
    // The controller finishes its takes itself instead of handing them to the recording fake.
    bool ownFinishing = false;
    bool latencyTrace = false;
    std::shared_ptr<DictationController> controller;
    // The audio's time in seconds. It is separate from the manual clock: feed moves only this one,
    // and advance only the clock.
    double pts = 100.0;
    // The number of runs handed out by nextRun, which is also the index of the next one. It is not
    // reset with a new controller, as the pipeline's list is not cleared either.
    std::size_t finishedRuns = 0;
};

} // namespace scrivet::test
