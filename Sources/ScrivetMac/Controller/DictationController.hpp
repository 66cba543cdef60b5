#pragma once
// The single owner of the dictation take on the desktop: a trigger starts capture, freezes the take's
// settings, opens its durable capture and picks its route (realtime stream, chunks while recording,
// or one batch at stop); stop drops takes under 0.4 s and follows the route's pipeline events to a
// result; silence and length are watched; failures show their texts.
//
// Files:
//   DictationController.cpp        construction, capture handlers, published values, sounds, idle reset
//   DictationControllerStart.cpp   start, take language, the pipeline cache, lease and context reads
//   DictationControllerRoute.cpp   durable capture, route choice, the capture event sink, the chunked session
//   DictationControllerStop.cpp    stop, cancel, Slate start, mode flash, onboarding abandon
//   DictationControllerRun.cpp     the pipeline run of a stopped take and its result handling
//   DictationControllerFinishing.cpp   the text delivered (field, Slate, onboarding, fallbacks), history,
//                                      statistics, auto-send and the latency line
//   DictationControllerPasteCheck.cpp  the paste check's samples, verdict and phantom rescue
//   DictationControllerNotices.cpp listen watchdog events and capture fallback notices
//   DictationControllerWarmUp.cpp  transcription warm-up and the edge keep-warm loop
//   DictationControllerPreview.cpp the take's live preview: creation, its clean-up, text sinks, ending
//   DictationControllerUndo.cpp    the undo of the last take's clean-up
//   TakeLearning.hpp                     learning from edits, a class of its own the controller owns
//   DurableRetries.cpp                   the background retry of a durable take (a class of its own)
//   DictationControllerRecovered.cpp     recovered results, durable cancellation, storage failures
//   DictationControllerHistory.cpp      a past take's clip for playback, and its audio run again
//   DictationControllerTermination.cpp  quit, the sign-out fence, the storage admission refresh and
//                                        the daily realtime checkpoint sweep
//   DictationControllerWiring.cpp       the handlers and hooks it installs into its neighbours when built
//
// Thread safety: the controller belongs to the main thread; every public member is called there
// (asserted). The capture thread reaches it only through the lock-guarded holders and the capture
// event sink; workers hand results back through the main queue and change nothing once the take's
// generation has moved on.

#include "ScrivetMac/Controller/DurableRetries.hpp"
#include "ScrivetMac/Controller/DurableRetryServices.hpp"
#include "ScrivetMac/Controller/EngageEducationController.hpp"
#include "ScrivetMac/Controller/LearningSyncEngine.hpp"
#include "ScrivetMac/Controller/LivePreviewController.hpp"
#include "ScrivetMac/Controller/ReprocessResult.hpp"
#include "ScrivetCore/Support/RunOnMain.hpp"
#include "ScrivetMac/Controller/SonioxCheckpointSweep.hpp"
#include "ScrivetMac/Controller/TakeLearning.hpp"
#include "ScrivetMac/Controller/TakeModel.hpp"
#include "ScrivetMac/Controller/TakeServices.hpp"
#include "ScrivetMac/Insertion/InsertionVerifier.hpp"
#include "ScrivetMac/Insertion/TextInserter.hpp"

#include "ScrivetMac/Audio/CaptureEvents.hpp"

#include "Platform/Sound/SoundPlayer.hpp"

#include "ScrivetCore/Account/TokenProvider.hpp"
#include "ScrivetCore/Audio/WaveformLevelNormalizer.hpp"
#include "ScrivetCore/Dictionary/DictionaryEntry.hpp"
#include "ScrivetCore/Learning/LearningEngine.hpp"
#include "ScrivetCore/Model/TakeLatency.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/Observable.hpp"
#include "ScrivetCore/Support/SequenceChecker.hpp"
#include "ScrivetCore/Support/TaskGroup.hpp"
#include "ScrivetCore/Support/WeakFactory.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxContextSuppression.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace scrivet {

class Accessibility;
class AppStore;
class KeySynthesizer;
class NotificationCenter;
class AudioCapture;
class BackendProvider;
class HttpClient;
class MainQueue;
class OwnerBoundTokenProvider;
class PartialsRecognizer;
class TermProposer;
class SessionManager;
class Workspace;
struct Settings;
enum class CaptureTakeOutcome;

// The controller's feedback sounds: played only while `enabled` (the user's sound setting).
struct SoundManager {
    bool enabled = true;
    std::shared_ptr<SoundPlayer> player;
    void play(std::string_view name, float volume = 1.0f) const {
        if (enabled && player) player->play(name, volume);
    }
};

class DictationController {
public:
    using State = TakeState;
    using TakeDestination = ControllerTakeDestination;

    struct Dependencies {
        MainQueue* mainQueue = nullptr; // required
        Clock* clock = nullptr;         // required
        AppStore* store = nullptr;
        std::shared_ptr<SessionManager> sessions;
        std::shared_ptr<AudioCapture> capture;
        std::shared_ptr<PartialsRecognizer> partials;
        TakePipelineFactory makePipeline;
        std::shared_ptr<TakeFinishing> finishing;
        std::shared_ptr<SoundPlayer> soundPlayer;
        // Absent: durability is off.
        std::shared_ptr<MacWeakConnectivityDurability> durability;
        // Absent: every durable take's route decision is groq with reason noHint.
        std::shared_ptr<MacSonioxRoutingCache> sonioxRouting;
        MacSonioxTakeCoordinatorFactory makeSonioxCoordinator;
        // The focused element at start and the focused field's context; both absent read nothing.
        Accessibility* accessibility = nullptr;
        Workspace* workspace = nullptr;
        std::function<std::optional<DestinationContext>()> readDestinationContext;
        // The destination lease of a durable take, read off the main thread when the take starts (none
        // when it cannot be read or the token is cancelled); absent: no lease, the text is not pasted.
        std::function<std::optional<MacDestinationLease>(const CancelToken&)> captureDestinationLease;
        // Whether the lease of a durable take still names the focused element (off the main thread);
        // absent: never.
        std::function<bool(const MacDestinationLease&)> leaseStillCurrent;
        // Where the text goes: the focused application, the Slate, the history; absent ones are skipped.
        TextInserter* inserter = nullptr;
        KeySynthesizer* keys = nullptr;
        std::weak_ptr<SlateNotes> slate;
        std::shared_ptr<TakeHistoryService> history;
        NotificationCenter* notifications = nullptr;
        // The realtime route's context suppression table; absent suppresses nothing.
        std::function<SonioxContextSuppression()> contextSuppression;
        bool latencyTraceEnabled = false;
        std::string platform = "linux";
        // Where the engage-education state lives (the user defaults in the application); absent: in
        // memory for the controller's lifetime.
        std::shared_ptr<EngageEducationStore> engageEducationStore;
        // The pasted-into field's value and events; absent: no edit is observed.
        FieldAccess* fieldAccess = nullptr;

        // --- Controller wiring (DictationControllerWiring.cpp) ---
        // The backend of the durable coordinator's acknowledge and delete requests, reached over
        // `backendSession` (the latency benchmark's transport when one is configured); without a
        // session those requests fail.
        SupabaseConfig backendConfig;
        std::shared_ptr<HttpClient> backendSession;
        // The durable-takes folder of a latency benchmark run; absent outside one.
        std::optional<std::filesystem::path> benchmarkDurabilityRoot;
        // --- end of controller wiring ---
        // --- Durable retry and recovered takes ---
        // What a durable retry runs on; absent: every retry is refused.
        std::shared_ptr<MacDurableRetryServices> durableRetry;
        // --- end of durable retry and recovered takes ---
        // Termination, sign-out fence and account upkeep: one sweep of the realtime checkpoint folders
        // against the durable takes root (absent, or without durability: no sweep).
        MacSonioxOrphanSweeper sweepSonioxCheckpointOrphans;
    };

    static std::shared_ptr<DictationController> make(Dependencies dependencies);
    ~DictationController();
    DictationController(const DictationController&) = delete;
    DictationController& operator=(const DictationController&) = delete;

    // --- Published values --------------------------------------------------------------------------
    Observable<State> state{State::idle()};
    Observable<bool> isRecording{false};
    Observable<float> inputLevel{0.0f};
    Observable<std::optional<ListenNotice>> listenNotice{std::nullopt};
    // What the live preview panel shows.
    LivePreviewModel livePreviewModel;

    // --- The take road -------------------------------------------------------------------------------
    void start(const TakeDestination& destination, std::string_view trigger);
    void stop(std::string_view trigger);
    void cancelDictation(std::string_view trigger, CaptureTakeOutcome outcome);
    void startSlateDictation(bool handsFree, std::string_view trigger);
    void flashMode(FormattingMode mode);
    void abandonOnboardingTake(std::string_view trigger);
    void scheduleIdleReset(double seconds);
    // The status menu's undo: swaps the last inserted take's cleaned text back to its raw transcript in
    // the field it went into, wherever the focus is (or puts the raw text on the clipboard), once; says
    // "Nothing to undo" when there is nothing to take back. A field whose application has not answered
    // yet is asked again every 0.25 s for up to 2 s, unless a new take begins. Does nothing while a take
    // is being recorded or worked on, whose state it would overwrite.
    void undoLast();
    static constexpr Duration undoRetrySpacing = std::chrono::milliseconds(250);
    static constexpr Duration undoPatience = std::chrono::seconds(2);

    // The cached pipeline of the signed-in account; throws ScrivetError missingAPIKey when signed out.
    std::shared_ptr<TakePipeline> ensurePipeline();
    // The same, or none when signed out (quietly) or when the pipeline cannot be made (logged with
    // `purpose`, what it was wanted for).
    std::shared_ptr<TakePipeline> pipelineIfSignedIn(std::string_view purpose);
    void resetPipeline();
    struct TakeLanguage {
        std::vector<std::string> languages;
        bool romanize = false;
    };
    TakeLanguage takeLanguage(const TakeDestination& destination) const;

    // Live preview. The sink forwards text (from any thread) to the take's preview while the take
    // records and the preview is still the one of `token`; none without a token.
    std::function<void(const std::string& text)> liveTextSink(std::optional<Uuid> token,
                                                               LivePreviewController::Source source);
    // Ends the take's preview and hides the panel (the application ends it with `disabled` when the
    // setting is switched off).
    void endLivePreview(LivePreviewController::EndReason reason);
    const std::shared_ptr<LivePreviewController>& livePreview() const { return livePreview_; }

    // Listen notices. The slowEngage notice is retired (with its pending showing) while a take records
    // or the state is not idle; runs after every write of state and isRecording, also by others.
    void retireEngageEducationIfDisplaced();
    void handleWatchdogEvents(const std::vector<ListenWatchdogEvent>& events);
    void showBluetoothFallbackNotice();
    void showMicFallbackNotice(std::uint64_t captureGen);

    // Warm-ups.
    void warmTranscriptionIfNeeded(DurableTakePurpose purpose);
    void startEdgeKeepWarm(DurableTakePurpose purpose);

    // The pipeline run of a stopped take (or of a failed durable take re-run in the foreground).
    // `onPipelineDispatched` is handed the run's audio, which it may keep a copy of.
    void runPipeline(std::string wav, std::shared_ptr<ChunkedTranscriptionSession> chunkedSession,
                     TakeDestination destination, std::optional<TakeExecution> execution,
                     std::function<void(const std::string& wav)> onPipelineDispatched,
                     std::optional<std::string> failedDurableTakeID,
                     std::shared_ptr<RealtimeTake> sonioxAttempt,
                     std::optional<ASRTakeRequestContext> ephemeralRequestContext);
    void recordStats(const std::string& cleaned, const std::string& wav);
    // Seconds of audio in canonical WAV data: its bytes after the 44-byte header at 32,000 per second.
    static double wavSeconds(std::string_view wav);
    // state error, "Funk", idle after 3 s.
    void fail(const std::string& message);
    // A take's end shown as `shown`, with `sound` when one is named, and idle after `seconds`.
    void showOutcome(State shown, std::string_view sound, double seconds);

    // User texts of a thrown error and of a pipeline's failure text.
    static std::string friendlyError(const std::exception_ptr& error);
    static std::string friendlyRawMessage(std::string_view raw);
    // What a durable take whose run failed shows while the durable coordinator keeps its recording and
    // retries it.
    static constexpr std::string_view keptNotice = "Recording saved — finishing in the background";
    // The failure a durable take's run records: a realtime take parked for durable recovery as a
    // network failure, which the coordinator retries (the retry settles the take from its checkpoint);
    // any other error as it is.
    static std::exception_ptr durableFailure(const std::exception_ptr& error);
    // Whether the coordinator keeps retrying a take whose run failed with `recorded`; false for a
    // refused session, which only a sign-in mends, and for a failure no retry cures.
    static bool retriedInBackground(const std::exception_ptr& recorded);
    // What a take without speech shows: the quiet-microphone hint when a real signal came for a second
    // or more, the muted-microphone text for a second or more below it, none for a shorter take.
    // Reads the whole take (call it off the main thread).
    static std::optional<std::string_view> noSpeechNotice(std::string_view wav);
    static constexpr std::string_view silentMicrophoneNotice =
        "No speech detected. Check that your microphone isn't muted.";
    // The sentence a storage failure shows: the durable coordinator's own sentences as they are; a
    // journal writer's internal message (a path, a system error) as one sentence a user understands.
    static std::string storageFailureText(std::string_view message);
    static constexpr std::string_view storageFailedNotice = "Could not save the recording to protected storage.";
    // A storage failure reported by the durable coordinator, shown as its sentence unless a take is
    // being recorded, whose state it would replace (it is logged then).
    void showStorageFailure(const std::string& message);
    // Frames of a take that keep coming without a sample above zero (a muted input, digital silence)
    // still show a working microphone: after this many samples in preparing the take listens.
    static constexpr std::int64_t listeningWithoutSignalSamples = 16'000; // 1 s
    // This application's build number, reported with realtime sessions.
    static std::int64_t sonioxAppBuild();

    // --- What the application installs ----------------------------------------------------------------
    // The transform applied after every dictation: its snapshot for a durable take's recipe, and its run
    // over a plain take's text and over a durable take's text with that take's tokens.
    struct AutoTransforms {
        std::function<std::optional<DurableTakeRequestSnapshot::PostCleanupTransform>()> snapshotDurable;
        std::function<std::string(const std::string& text, const std::optional<DestinationContext>& context,
                                  CancelToken token)>
            apply;
        DurableRetries::AutoTransform applyDurable;
    };
    void setAutoTransforms(AutoTransforms transforms);
    const AutoTransforms& autoTransforms() const { return autoTransforms_; }
    // Told when a realtime take found the context hint it was given stale.
    void setSonioxHintStaleHandler(std::function<void()> handler);
    // Where the next take's text goes when the command bar dictates its input (instead of the focused
    // application); cleared when the take's run ends.
    void setCommandInputSink(std::function<void(const std::string& text)> sink);
    bool hasCommandInputSink() const { return static_cast<bool>(commandInputSink_); }
    // Learning from edits: the harvest of the pipeline's variants after a first completion.
    void setVariantHarvest(std::function<void(const std::string& raw, const std::string& cleaned)> harvest);
    // The next take belongs to a latency benchmark: its text is not inserted; cleared when its run ends.
    void setBenchmarkTake(bool benchmark);
    bool benchmarkTake() const { return benchmarkTake_; }
    // Where the next take's text goes while onboarding's practice take runs (instead of the focused
    // application); none ends it.
    void setOnboardingSink(std::function<void(const std::string& text)> sink);
    bool hasOnboardingSink() const { return static_cast<bool>(onboardingSink_); }
    // The next take is a command (its durable purpose); cleared when its run ends.
    void setCommandTake(bool command);
    // The user's sound setting.
    void setSoundsEnabled(bool enabled);
    bool soundsEnabled() const { return sounds_.enabled; }

    // --- Learning from edits (TakeLearning) ------------------------------------------------------------
    // The controller's learning: the observation of a paste, the learning ladder, the arbiter, the chip's
    // undo and the pending reinforcement of the last take.
    TakeLearning& learning() { return *learning_; }
    const TakeLearning& learning() const { return *learning_; }
    // What the application's neighbours reach through the controller.
    using ProposerFactory = TakeLearning::ProposerFactory;
    using LearnedUndoRemoved = TakeLearning::LearnedUndoRemoved;
    using LearnedUndoAlreadyAbsent = TakeLearning::LearnedUndoAlreadyAbsent;
    using LearnedUndoStaleGeneration = TakeLearning::LearnedUndoStaleGeneration;
    using LearnedUndoFailed = TakeLearning::LearnedUndoFailed;
    using LearnedUndoResult = TakeLearning::LearnedUndoResult;
    void setCorrectionLearningAccount(std::optional<std::string> ownerID, std::optional<Uuid> generationID) {
        learning_->setCorrectionLearningAccount(std::move(ownerID), generationID);
    }
    void setSyncEngine(std::weak_ptr<LearningSyncEngine> engine) { learning_->setSyncEngine(std::move(engine)); }
    void setMakeProposer(ProposerFactory make) { learning_->setMakeProposer(std::move(make)); }
    // A history edit: learns from the whole corrected text; the learned terms.
    std::vector<std::string> teach(const std::string& inserted, const std::string& final);
    LearnedUndoResult undoLearnedEntries(const std::vector<DictionaryEntry>& entries, const Uuid& observationID,
                                         const std::shared_ptr<OwnerBoundTokenProvider>& sessionLease,
                                         const std::shared_ptr<LearningSyncEngine>& durableSyncEngine) {
        return learning_->undoLearnedEntries(entries, observationID, sessionLease, durableSyncEngine);
    }

    // --- Finishing -----------------------------------------------------------------------------------
    // Delivers a completed take's text; true when it was delivered or kept for the user.
    bool finishInsertion(const TakeFinishing::Insertion& insertion);
    void finishProvisionalInsertion(std::int64_t generation, const std::string& cleaned,
                                    const TakeFinishing::Insertion::Destination& destination,
                                    bool destinationLeaseStillCurrent, const std::shared_ptr<TakeLatencyMarks>& takeMarks);
    // Writes the take's latency line once and stashes its report for the next clean-up request.
    void emitLatencyLine(const std::shared_ptr<TakeLatencyMarks>& marks);
    // The formatting mode setting as "clean", "polished" or "structured".
    std::string modeString() const;
    // Whether Return follows the insertion (the auto-send setting); schedules the press 0.2 s later,
    // into the application the paste went to only.
    bool maybeAutoSend(const TextInserter::InsertionContext& context);
    // Samples the field 150, 600 and 1,500 ms after the paste, logs the verdict and rescues a phantom.
    void verifyPasteLanded(std::int64_t generation, const TextInserter::InsertionContext& context,
                           std::shared_ptr<LandingEvidence> landing, std::shared_ptr<TakeLatencyMarks> takeMarks,
                           std::optional<std::string> takeID, bool autoSendScheduled);
    struct LastResult {
        std::string raw;
        std::string cleaned;
        AccessibilityElementRef element; // the field the text was pasted into, when one had the focus
        bool operator==(const LastResult&) const = default;
    };
    const std::optional<LastResult>& lastResult() const { return lastResult_; }

    // --- Termination, sign-out fence and account upkeep (DictationControllerTermination.cpp) ------------
    // A storage admission older than this is assessed again.
    static constexpr double storageAdmissionRefreshAge = 1500;
    // The least time between two realtime checkpoint sweeps.
    static constexpr double sonioxOrphanSweepSpacing = 86'400;
    // The application quits: a take still recording stops as terminated and a durable one is sealed
    // whole for recovery at the next launch; nothing is shown and no pipeline starts.
    void prepareForTermination();
    // Sign-out or session expiry: ends the preview, edit observation, pipeline run and durable retries,
    // advances the generation and purges the account's durable data. A take still recording keeps
    // recording, and its listen watchdog moves to the new generation.
    void fenceAndPurgeDurability();
    // Sign-out or session expiry: a realtime take still streaming is cancelled with its server release
    // started, and dropped, before the account's stores are cleared.
    void cancelRealtimeTake();
    // Asks the durable coordinator for a storage admission when it holds none, or one assessed more
    // than 1500 s ago.
    void prewarmStorageAdmissionIfAging();
    // At most one sweep of the realtime checkpoint folders a day, in the background; a sweep that could
    // not list the folders makes the next call sweep again.
    void sweepSonioxCheckpointOrphansIfDue(Date now);
    const std::optional<Date>& sonioxOrphanSweepLastAt() const { return sonioxOrphanSweepLastAt_; }

    // --- History clip cache and reprocess (DictationControllerHistory.cpp) -------------------------------
    // A playable local file of a history row's audio, downloading its clip when it lives only in the
    // account's storage; none when there is none. `done` runs on the main thread.
    void ensureClipCached(const HistoryItem& item, std::function<void(std::optional<std::filesystem::path>)> done);
    static constexpr std::string_view reprocessDefaultLanguage = "en";
    // Runs past audio through the batch pipeline once more, in `language` ("en" when none or empty);
    // none while a take records or runs, when signed out, for audio without speech, or on a failure.
    // `done` runs on the main thread; the take state is not touched.
    void reprocess(std::string wav, std::optional<std::string> language,
                   std::function<void(std::optional<ReprocessResult>)> done);

    // --- Read-only views for the application and tests ---------------------------------------------------
    const EngageEducationController& engageEducation() const { return *engageEducation_; }
    std::int64_t generation() const { return generation_; }
    std::uint64_t captureTakeGeneration() const { return captureTakeGeneration_; }
    const TakeDestination& takeDestination() const { return takeDestination_; }
    const std::optional<TakeExecution>& takeExecution() const { return takeExecution_; }
    const std::optional<DestinationContext>& capturedContext() const { return capturedContext_; }
    const std::shared_ptr<RealtimeTake>& sonioxAttempt() const { return sonioxAttempt_; }
    const std::optional<ASRTakeRequestContext>& activeNonDurableRequestContext() const {
        return activeNonDurableRequestContext_;
    }
    const std::shared_ptr<TakeLatencyClock>& activeLatencyClock() const { return activeLatencyClock_; }
    const std::shared_ptr<TakeLatencyMarks>& activeTakeMarks() const { return activeTakeMarks_; }
    bool hasRunTask() const { return runTask_ != nullptr; }
    // Tasks of the controller still running (runs, reads, warm-ups).
    std::size_t activeTaskCount() const { return tasks_.activeCount() + durableRetries_->activeTaskCount(); }
    // Whether the keep-warm loop of the take is running.
    bool hasEdgeKeepWarm() const;
    bool sessionWarned() const { return sessionWarned_; }
    const std::string& lastPartial() const { return lastPartial_; }
    Date lastSTTActivity() const { return lastSTTActivity_; }
    const std::optional<DurableFailureFallback>& durableFailureFallback() const { return durableFailureFallback_; }
    const std::optional<std::string>& activeForegroundDurableTakeID() const { return activeForegroundDurableTakeID_; }
    ChunkedSessionHolder& chunkedSessionHolder() { return *chunkedSessionHolder_; }
    ListenWatchdogHolder& listenWatchdogHolder() { return *listenWatchdogHolder_; }
    MacDurableCaptureHolder& durableCaptureHolder() { return *durableCaptureHolder_; }

    // Cancels and joins every task of the controller; nothing of it runs afterwards.
    void shutdown();

    // --- Controller wiring (DictationControllerWiring.cpp) ---------------------------------------------
    // A build number as reported: a decimal integer with an optional sign; anything else (empty,
    // another character, out of range) is 0.
    static std::int64_t parseAppBuild(std::string_view text);
    // Whether a recovered take's folder lies directly in the latency benchmark's durable root (both
    // compared in normal form), so its result is not delivered.
    static bool isBenchmarkTake(const std::filesystem::path& takeDirectory,
                                const std::optional<std::filesystem::path>& benchmarkDurabilityRoot);
    const std::optional<std::filesystem::path>& benchmarkDurabilityRoot() const { return deps_.benchmarkDurabilityRoot; }
    // --- end of controller wiring -----------------------------------------------------------------------

private:
    struct RunContext;
    struct RunState;
    class RunHandle;

    explicit DictationController(Dependencies dependencies);
    void installCaptureHandlers();
    // --- Controller wiring: the durable coordinator's handlers and the store's durable hooks ---
    void installDurabilityHandlers();
    void installStoreHooks();
    // The backend client of one durable request, over the take owner's token source.
    std::shared_ptr<BackendProvider> durableBackend(std::shared_ptr<TokenProvider> tokens) const;
    // --- end of controller wiring ---

    // Published writes; each runs the engage-education retire hook.
    void setState(State next);
    void setRecording(bool recording);
    // Engage education (EngageEducationController): the capture's engage outcome judged after every
    // capture stop.
    void evaluateEngageEducation();

    // Start (DictationControllerStart.cpp).
    void failStart(const std::exception_ptr& error, const std::shared_ptr<MacDurableCaptureSession>& session);
    void startLeaseRead(std::int64_t generation, std::optional<std::string> durableTakeID);
    void startContextRead(std::int64_t generation);
    void applyDestinationLease(std::optional<MacDestinationLease> lease, const std::string& takeID,
                               std::int64_t generation);
    void applyCapturedContext(std::optional<DestinationContext> context, std::int64_t generation);
    std::optional<MacDestinationLease> readDestinationLease(const CancelToken& token) const;
    bool leaseStillCurrent(const std::optional<MacDestinationLease>& lease) const;

    // Route (DictationControllerRoute.cpp). Returns the request context and the durable values.
    struct RouteSetup {
        std::shared_ptr<MacDurableCaptureSession> session;
        std::optional<MacDurableRecipe> recipe;
        std::shared_ptr<TakePipeline> durablePipeline;
        std::shared_ptr<OwnerBoundTokenProvider> durableTokens;
        std::optional<ASRTakeRequestContext> requestContext;
    };
    struct StartInputs {
        std::string takeID;
        DurableTakePurpose purpose = DurableTakePurpose::normal;
        std::shared_ptr<const DictionarySnapshot> snapshot;
        TranscriptionEngine engine = TranscriptionEngine::groq;
        TakeLanguage language;
        std::optional<Uuid> previewToken; // the take's live preview, when it has one
    };
    // Throws what fails the start; `opened` holds the durable session as soon as one exists.
    RouteSetup setUpDurableCaptureAndRoute(const StartInputs& inputs,
                                           std::shared_ptr<MacDurableCaptureSession>& opened);
    MacDurableRecipe makeRecipe(const std::string& dictionaryData, const StartInputs& inputs) const;
    void decideRoute(const std::shared_ptr<MacDurableCaptureSession>& session, const StartInputs& inputs);
    void startChunkedSession(const StartInputs& inputs, const std::shared_ptr<TakePipeline>& durablePipeline);
public:
    // The capture thread's feed of a durable take: journal admission (a refusal reported once on
    // `reports`) and the realtime coordinator's feed.
    static CaptureEventSink makeCaptureEventSink(std::shared_ptr<MacDurableCaptureSession> session,
                                                 std::shared_ptr<RealtimeTake> coordinator,
                                                 std::shared_ptr<SerialQueue> reports);

private:

    // Preview (DictationControllerPreview.cpp).
    void startLivePreview(StartInputs& inputs, const Settings& settings);
    // The preview's clean-up, or none (raw text only) when the take cannot have one.
    LivePreviewController::Cleanup makeLivePreviewCleanup(DurableTakePurpose purpose,
                                                          std::shared_ptr<const DictionarySnapshot> snapshot,
                                                          const std::vector<std::string>& languages, bool romanize,
                                                          const std::string& takeID);

    // Run (DictationControllerRun.cpp).
    void runBody(const std::shared_ptr<RunContext>& context, const CancelToken& token);
    void finishRun(RunContext& context, RunState& run);
    std::shared_ptr<TakePipeline> pipelineFor(const RunContext& context);
    // Handles one event on the main thread; false ends the run.
    // `noSpeechText` is what a no-speech event shows (noSpeechNotice of the take).
    bool handleEvent(RunContext& context, RunState& run, const PipelineEvent& event,
                     std::optional<std::string_view> noSpeechText);
    // The completion, with its awaits on the worker between main-thread steps; `showFirst` applies, in
    // the first of them, the events read before it that are still to be shown (false ends the run).
    bool complete(const std::shared_ptr<RunContext>& context, RunState& run, const DictationResult& result,
                  const std::function<bool(DictationController&)>& showFirst);
    void handleRunError(RunContext& context, RunState& run, std::exception_ptr error);

    struct PasteCheck;
    TakeFinishing& finishing();
    std::optional<TakeHistoryService::Commit> commit(const TakeFinishing::Insertion& insertion,
                                                     const std::optional<std::string>& appName);
    void handOverClip(const TakeFinishing::Insertion& insertion, const Uuid& historyID);
    // Commits a delivered take's row; on its first completion counts it, hands its clip over and
    // prepares its learning (the fallback at once when no observation of the field follows). False
    // when the commit failed, which is shown.
    bool commitDelivered(const TakeFinishing::Insertion& insertion, const std::optional<std::string>& appName,
                         bool unobserved);
    std::optional<PendingReinforcement> evidence(const TakeFinishing::Insertion& insertion, const Uuid& historyID) const;
    void postSlate(std::string_view name, const std::optional<std::string>& object, bool silent);
    void schedulePasteSample(const std::shared_ptr<PasteCheck>& check);
    void takePasteSample(const std::shared_ptr<PasteCheck>& check);
    void concludePasteCheck(const std::shared_ptr<PasteCheck>& check);
    // One attempt of the undo's swap in the field the take went into (DictationControllerUndo.cpp).
    void swapForUndo(const LastResult& last, std::int64_t generation, std::uint64_t giveUpAt);
    void concludeUndo(const LastResult& last, bool swapped);
    // Runs a task of the controller, cancelled by its handle or by shutdown.
    void spawn(const std::shared_ptr<RunHandle>& handle, std::function<void(CancelToken)> body);
    void showFallbackNotice(const ListenNotice& notice);

    // Runs `work` on the main thread with the controller and waits for it, from the body of `task`;
    // false when the controller has shut down or is shutting down (then the work did not run).
    // `meanwhile` runs on the task's thread while `work` waits for its turn (runOnMain).
    bool onMain(const RunHandle& task, const std::function<void(DictationController&)>& work,
                const std::function<void()>& meanwhile = {});
    std::uint64_t monotonicNanos() const;

    Dependencies deps_;
    Clock& clock_;
    SequenceChecker mainChecker_;
    SoundManager sounds_;
    std::function<void(const std::string& text)> onboardingSink_;
    bool commandTake_ = false;
    bool benchmarkTake_ = false;
    std::function<void(const std::string& text)> commandInputSink_;
    AutoTransforms autoTransforms_;
    std::function<void()> sonioxHintStale_;
    std::function<void(const std::string& raw, const std::string& cleaned)> variantHarvest_;
    class EducationHost;
    std::unique_ptr<EducationHost> educationHost_;
    std::shared_ptr<EngageEducationController> engageEducation_;
    Log captureLog_{"com.scrivet.mac", "capture"};
    Log latencyLog_{"com.scrivet.mac", "latency"};

    std::int64_t generation_ = 0;
    std::uint64_t captureTakeGeneration_ = 0;
    TakeDestination takeDestination_ = TakeDestination::focusedApp();
    std::optional<DestinationContext> capturedContext_;
    std::optional<TakeExecution> takeExecution_;
    std::shared_ptr<TakeLatencyClock> activeLatencyClock_;
    std::shared_ptr<TakeLatencyMarks> activeTakeMarks_;
    std::optional<ASRTakeRequestContext> activeNonDurableRequestContext_;
    std::shared_ptr<RealtimeTake> sonioxAttempt_;
    std::shared_ptr<RunHandle> runTask_;
    std::unique_ptr<Clock::Timer> idleResetTask_;
    std::unique_ptr<Clock::Timer> undoRetry_;
    std::optional<DurableFailureFallback> durableFailureFallback_;
    std::optional<std::string> activeFailedDurableFallbackTakeID_;
    std::optional<std::string> activeForegroundDurableTakeID_;
    std::shared_ptr<ChunkedSessionHolder> chunkedSessionHolder_ = std::make_shared<ChunkedSessionHolder>();
    std::shared_ptr<ListenWatchdogHolder> listenWatchdogHolder_ = std::make_shared<ListenWatchdogHolder>();
    std::shared_ptr<MacDurableCaptureHolder> durableCaptureHolder_ = std::make_shared<MacDurableCaptureHolder>();
    std::shared_ptr<RunHandle> edgeKeepWarmTask_;
    std::unique_ptr<Clock::Timer> fallbackNoticeTask_;
    bool sessionWarned_ = false;
    WaveformLevelNormalizer levelNormalizer_;
    std::string lastPartial_;
    // Samples the capture delivered since the take started, counted while it prepares.
    std::int64_t preparingSamples_ = 0;
    // Frames flowed: after listeningWithoutSignalSamples of them a take still preparing listens.
    void captureFramesFlowed(std::int64_t samples);
    std::shared_ptr<TakePipeline> pipeline_;
    std::shared_ptr<LivePreviewController> livePreview_;
    Date lastSTTActivity_{}; // the distant past
    // Where journal refusals are reported, off the capture thread.
    std::shared_ptr<SerialQueue> reports_ = std::make_shared<SerialQueue>("take controller reports");
    std::optional<LastResult> lastResult_;
    std::unique_ptr<TakeLearning> learning_;
    std::unique_ptr<TakeFinishing> ownFinishing_;
    std::vector<std::shared_ptr<PasteCheck>> pasteChecks_;
    std::vector<std::unique_ptr<Clock::Timer>> autoSends_;

public:
    // --- Durable retry and recovered takes (DictationControllerDurableRetry.cpp,
    //     DictationControllerRecovered.cpp) ---------------------------------------------------------
    // Re-runs a durable take in the background (the coordinator's retry callback); returns at once.
    // Never changes the foreground take, never inserts text.
    void retryDurable(const MacDurableWork& work) { durableRetries_->retry(work); }
    // Delivers a background result into the history (or the Slate) and tells the user when no take is
    // in progress; false when it did not reach them.
    bool finishRecovered(const MacDurableWork& work, const MacDurableResult& result);
    // Stops whatever the controller still does for a discarded or deleted durable take (any case).
    void cancelDurableTake(const std::string& takeID);
    // A storage failure of a take's durable capture: keeps recording without durability when nothing
    // depends on it yet, else stops the take and re-runs it without durability; true when it re-runs.
    bool replaceFailedDurableForeground(const std::string& takeID, const std::string& message);
    // Detaches the current take from durability while the microphone keeps recording.
    void revokeDurabilityKeepRecording();
    // The take IDs with a running retry.
    std::vector<std::string> durableRetryTakeIDs() const { return durableRetries_->takeIDs(); }
    const std::optional<std::string>& activeFailedDurableFallbackTakeID() const {
        return activeFailedDurableFallbackTakeID_;
    }

private:
    class RetryHost;
    std::unique_ptr<RetryHost> retryHost_;
    std::unique_ptr<DurableRetries> durableRetries_;
    // The non-durable copy of a request context (none stays none).
    std::optional<ASRTakeRequestContext> nonDurableRequestContext(const std::optional<ASRTakeRequestContext>& context) const;
    // --- end of durable retry and recovered takes ---
    // Termination, sign-out fence and account upkeep.
    std::optional<Date> sonioxOrphanSweepLastAt_;
    void sonioxOrphanSweepEnded(Date startedAt, const MacSonioxOrphanSweepOutcome& outcome);

    TaskScope tasks_{"take controller"};
    // Ended by shutdown(): posted work, timers and the handlers installed in others then find no
    // controller.
    WeakFactory<DictationController> weak_{this, *deps_.mainQueue};
};

} // namespace scrivet
