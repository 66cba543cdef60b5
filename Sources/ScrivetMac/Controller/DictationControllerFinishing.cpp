// The end of a take's road: the text delivered into the focused application, the Slate, the command
// bar or onboarding (with the clipboard and Slate fallbacks), the history row and clip, the statistics,
// the learning evidence, auto-send, the latency line and the pending reinforcement.

#include "ScrivetMac/Controller/DictationControllerDetail.hpp"
#include "ScrivetMac/Controller/LearnTrace.hpp"
#include "ScrivetMac/Hotkey/KeyLabels.hpp"

#include "Platform/KeySynth/KeySynthesizer.hpp"
#include "Platform/Workspace/Workspace.hpp"

#include "ScrivetCore/Account/OriginDevice.hpp"
#include "ScrivetCore/Account/SessionManager.hpp"
#include "ScrivetCore/Model/LatencyLine.hpp"
#include "ScrivetCore/Model/LatencyReportSlot.hpp"
#include "ScrivetCore/Model/TakeLatencyMarks.hpp"
#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Support/AppNotifications.hpp"

namespace scrivet {

namespace {

// Finishes a take on the main thread. finishInsertion drops a take of an older generation, then
// picks one route: history only, the command bar, onboarding, the focused application or the
// Slate. The routes that deliver into an application or the Slate share commitDelivered, which
// writes the history row first and touches statistics, clip and learning evidence only when that
// row is completed for the first time. A paste goes on to auto-send, the learning observation and
// the paste check, and these depend on the evidence already being set. finishProvisionalInsertion
// delivers text without writing a row.
constexpr const char* storageUnavailable = "Recording saved — finishing when storage is available";

// The history row could not be committed: the durable take stays with its coordinator, which finishes it.
void showKeptUntilStorage(DictationController& controller) {
    // Callers return false right after this, so the take is not reported as finished even if its
    // text has already reached the application.
    controller.showOutcome(TakeState::kept(storageUnavailable), "Funk", 3.0);
}
// Counted from maybeAutoSend, which runs after the history commit; the front application is
// compared again when the delay ends, not when it starts.
constexpr auto autoSendDelay = std::chrono::milliseconds(200);

// The controller's own finishing, when no other was given.
class OwnFinishing final : public TakeFinishing {
public:
    // The controller owns this object through ownFinishing_, which is why a plain reference back
    // to it is enough.
    explicit OwnFinishing(DictationController& controller) : controller_(controller) {}
    bool finishInsertion(const Insertion& insertion) override { return controller_.finishInsertion(insertion); }
    void finishProvisionalInsertion(std::int64_t generation, const std::string& cleaned,
                                    const Insertion::Destination& destination, bool leaseStillCurrent,
                                    const std::shared_ptr<TakeLatencyMarks>& takeMarks) override {
        controller_.finishProvisionalInsertion(generation, cleaned, destination, leaseStillCurrent, takeMarks);
    }
    void emitLatencyLine(const std::shared_ptr<TakeLatencyMarks>& takeMarks) override {
        controller_.emitLatencyLine(takeMarks);
    }

private:
    DictationController& controller_;
};

// What the user reads when the text could not be typed. Typing into other applications needs the X
// server's XTest and XInput 2 here, which nothing in a settings pane can grant; the paste is Ctrl+V.
std::string undeliveredText(TextInserter::Result result) {
    // Called only for needsAccessibility and refusedSecureInput, so the second text stands for the
    // secure field alone. A new caller with another result would show that text wrongly.
    return result == TextInserter::Result::needsAccessibility
               ? "Velmora needs XTest and XInput 2 to type into apps (copied — also in Slate)"
               : "Can't type into a secure field — copied, press " + KeyLabels::pasteText();
}

} // namespace

// A finishing passed in through the dependencies wins at each call. The controller's own is built
// at the first call that needs it and then reused.
TakeFinishing& DictationController::finishing() {
    if (deps_.finishing) return *deps_.finishing;
    if (!ownFinishing_) ownFinishing_ = std::make_unique<OwnFinishing>(*this);
    return *ownFinishing_;
}

// Reads the setting at the moment of the call, so a mode changed while the take was running shows
// up in the row unless the insertion carries its own modeOverride.
std::string DictationController::modeString() const {
    return std::string(toRaw(deps_.store->settings.value().formattingMode));
}

// Writes the history row and returns its ID together with whether this was the take's first
// completion. The result is empty when there is no history service as well as when the service
// returns no commit, and commitDelivered treats both as storage being unavailable.
std::optional<TakeHistoryService::Commit> DictationController::commit(const TakeFinishing::Insertion& insertion,
                                                                     const std::optional<std::string>& appName) {
    if (!deps_.history) return std::nullopt;
    // Left unset without a bias trace, which keeps "no trace" distinct from a trace whose term
    // lists are empty.
    std::optional<std::vector<std::string>> promptTerms;
    std::optional<std::vector<std::string>> hintTerms;
    if (insertion.biasTrace) {
        promptTerms = insertion.biasTrace->promptTerms;
        hintTerms = insertion.biasTrace->hintTerms;
    }
    // An empty modeOverride means none was given, so the current setting is used.
    const std::string mode = insertion.modeOverride.empty() ? modeString() : insertion.modeOverride;
    return deps_.history->commitHistory(insertion.durableTakeID, insertion.raw, insertion.cleaned, insertion.usedLLM,
                                        insertion.wav, promptTerms, hintTerms, appName, mode, insertion.language);
}

// A durable take's clip is requested from the durability service under its take ID, while any
// other clip is archived straight from the WAV. Call it only with the ID of a committed row, since
// the clip is filed under it.
void DictationController::handOverClip(const TakeFinishing::Insertion& insertion, const Uuid& historyID) {
    if (insertion.durableTakeID) {
        if (deps_.durability) deps_.durability->requestClip(*insertion.durableTakeID, historyID, insertion.wav);
    } else if (deps_.history) {
        deps_.history->archiveClip(historyID, insertion.wav);
    }
}

// Builds what later learning needs from this take, or nothing when learning from edits is off or
// nobody is signed in. It only fills the record; commitDelivered makes it the pending one.
std::optional<PendingReinforcement> DictationController::evidence(const TakeFinishing::Insertion& insertion,
                                                                 const Uuid& historyID) const {
    if (!deps_.store->settings.value().learnFromEdits || !deps_.sessions || !deps_.sessions->isSignedIn())
        return std::nullopt;
    PendingReinforcement reinforcement;
    // A fresh token for each record lets the paste check tell later whether the pending evidence
    // is still the one from its own paste.
    reinforcement.token = Uuid::random();
    reinforcement.evidenceID = historyID.uppercaseString();
    reinforcement.insertedText = insertion.cleaned;
    reinforcement.rawTranscript = insertion.raw;
    if (const auto& trace = insertion.biasTrace) {
        // The two exclusion lists differ only in the context terms. With echo term A, context term
        // B and a recovered confusion whose canonical form is C, excludedTerms becomes A, B, C and
        // miningExcludedTerms becomes A, C.
        reinforcement.excludedTerms = trace->echoTerms;
        reinforcement.excludedTerms.insert(reinforcement.excludedTerms.end(), trace->contextTerms.begin(),
                                           trace->contextTerms.end());
        reinforcement.contextTerms = trace->contextTerms;
        reinforcement.miningExcludedTerms = trace->echoTerms;
        for (const auto& confusion : trace->recoveredConfusions) {
            reinforcement.excludedTerms.push_back(confusion.canonical);
            reinforcement.miningExcludedTerms.push_back(confusion.canonical);
        }
        reinforcement.recoveredPairs = trace->recoveredConfusions;
    }
    reinforcement.insertedAt = clock_.now();
    reinforcement.cleanedPreTransform = insertion.preTransformCleaned;
    return reinforcement;
}

// Both entries are left out rather than set to an empty or false value, so a receiver has to test
// for the presence of "object" and "silent".
void DictationController::postSlate(std::string_view name, const std::optional<std::string>& object, bool silent) {
    if (!deps_.notifications) return;
    NotificationCenter::UserInfo info;
    if (object) info["object"] = *object;
    if (silent) info["silent"] = "true";
    deps_.notifications->post(name, info);
}

// Returns whether the history row exists, not whether this call was the one that completed it.
// Pass `unobserved` as true when no learning observation will follow; the reinforcement fallback
// is then scheduled here instead of in finishInsertion.
bool DictationController::commitDelivered(const TakeFinishing::Insertion& insertion,
                                          const std::optional<std::string>& appName, bool unobserved) {
    const auto committed = commit(insertion, appName);
    // The text is already out at this point. Only the bookkeeping stops: no statistics, clip or
    // evidence without a row to attach them to.
    if (!committed) {
        showKeptUntilStorage(*this);
        return false;
    }
    // A take completed before still counts as success, but leaving here keeps its words from being
    // counted twice and its clip from being handed over again.
    if (!committed->firstCompletion) return true;
    recordStats(insertion.cleaned, insertion.wav);
    handOverClip(insertion, committed->id);
    if (auto reinforcement = evidence(insertion, committed->id)) {
        // Must happen before finishInsertion starts the observation and the paste check, because
        // both the fallback and the check's token come from this pending record.
        learning_->setPendingReinforcement(std::move(reinforcement));
        if (unobserved) learning_->scheduleReinforceFallback(30);
    }
    if (variantHarvest_) variantHarvest_(insertion.raw, insertion.cleaned);
    return true;
}

// Returns true when the take is settled, which includes text kept in History or the Slate instead
// of being typed. False means a stale generation, a failed insertion or a row or note that could
// not be written.
bool DictationController::finishInsertion(const TakeFinishing::Insertion& insertion) {
    mainChecker_.assertOnSequence("DictationController::finishInsertion");
    // A newer take has begun, so nothing may be typed, recorded or shown for this one.
    if (insertion.generation != generation_) return false;
    const auto& destination = insertion.destination;
    const std::string& cleaned = insertion.cleaned;
    // Locked once for the whole call; it may be null, and the uses below check for that.
    auto slate = deps_.slate.lock();
    // `sentAt`: when the paste's keys went out, which the inserter knows; else now.
    auto markDispatched = [&](std::uint64_t sentAt = 0) {
        if (insertion.takeMarks)
            insertion.takeMarks->mark(LatencyInstrumentation::Stage::insertDispatched, sentAt ? sentAt : monotonicNanos());
    };

    // The focus is no longer known to be where a durable take started: history (and the Slate) only.
    if (destination.focusedApp && insertion.durableTakeID &&
        (insertion.recovered || insertion.destinationLeaseStillCurrent != std::optional<bool>(true))) {
        // An empty destinationLeaseStillCurrent counts as lost focus, just like false. The row is
        // labelled with the lease's application, because the one in front now may be a different
        // one.
        const auto committed =
            commit(insertion, insertion.destinationLease ? insertion.destinationLease->appName : std::nullopt);
        if (!committed) {
            showKeptUntilStorage(*this);
            return false;
        }
        if (committed->firstCompletion) {
            recordStats(cleaned, insertion.wav);
            handOverClip(insertion, committed->id);
        }
        // The text is kept, not typed: a notice, not a failure.
        lastResult_.reset();
        // The Slate gets the text once at most: a recovered take, a repeated completion or an
        // empty text is only reported as being in History.
        if (!insertion.recovered && committed->firstCompletion && !cleaned.empty()) {
            if (slate) slate->capture(cleaned);
            postSlate(AppNotification::scrivetSlateCaught, cleaned, true);
            showOutcome(State::saved("Focus changed — saved to Slate"), "Funk", 3.0);
        } else {
            showOutcome(State::saved("Finished — saved in History (focus changed)"), "Morse", 2.5);
        }
        return true;
    }

    if (destination.focusedApp) {
        // Command text bypasses the inserter and the history row entirely, and the flag is cleared
        // whether or not a sink is waiting.
        if (commandTake_ || commandInputSink_) {
            commandTake_ = false;
            // The member is emptied before the call, so a sink receives one take only, and one
            // that registers a successor from inside the call does not have it wiped afterwards.
            if (auto sink = std::exchange(commandInputSink_, nullptr)) {
                sink(cleaned);
                markDispatched();
                setState(State::inserted(cleaned));
                lastResult_.reset();
                sounds_.play("Morse");
                scheduleIdleReset(1.0);
            } else {
                // A command take whose sink has gone has no receiver, so the controller goes back
                // to idle without showing an insertion.
                setState(State::idle());
                lastResult_.reset();
            }
            return true;
        }
        // Unlike the command sink, this one stays registered and receives the following takes too.
        if (onboardingSink_) {
            onboardingSink_(cleaned);
            markDispatched();
            setState(State::inserted(cleaned));
            lastResult_ = LastResult{insertion.raw, cleaned};
            // With durability enabled no row is written on this route. Otherwise a copy without
            // the durable ID is committed, so that the row is handled as that of an ordinary take.
            if (!deps_.durability || !deps_.durability->isEnabled()) {
                TakeFinishing::Insertion ephemeral = insertion;
                ephemeral.durableTakeID.reset();
                // A failed commit is passed over here: the text has already reached the onboarding
                // sink, and the take still ends as inserted.
                if (const auto committed = commit(ephemeral, std::string("Onboarding"))) {
                    recordStats(cleaned, insertion.wav);
                    if (deps_.history) deps_.history->archiveClip(committed->id, insertion.wav);
                    if (variantHarvest_) variantHarvest_(insertion.raw, cleaned);
                }
            }
            sounds_.play("Morse");
            scheduleIdleReset(1.6);
            return true;
        }

        if (!deps_.inserter) {
            fail("Couldn't insert text");
            return false;
        }
        const auto [result, context] = deps_.inserter->insert(cleaned);
        // The history row's application, read once the paste is on its way rather than before it.
        std::optional<std::string> appName;
        if (deps_.workspace)
            if (auto front = deps_.workspace->frontmostApplication()) appName = front->localizedName;
        switch (result) {
        case TextInserter::Result::insertedViaPaste: {
            // The inserter's own send time is used, because the workspace query above would
            // otherwise be counted into the latency.
            markDispatched(context.dispatchedAt);
            setState(State::inserted(cleaned));
            // This is the one route that also remembers the field element, since only here is it
            // known where the text was sent.
            lastResult_ = LastResult{insertion.raw, cleaned, context.element};
            // Commits before the follow-up steps. If the row fails, no Return is pressed, no
            // observation starts and no paste check runs.
            if (!commitDelivered(insertion, appName, false)) return false;
            sounds_.play("Morse");
            // The result is handed to the paste check, because a Return may change the field
            // between two samples.
            const bool autoSendScheduled = maybeAutoSend(context);
            // One evidence object goes to both the learning observation and the paste check, so a
            // landing recorded in it is visible to both.
            auto landing = std::make_shared<LandingEvidence>(context.preValue, context.insertedText);
            // The field is read once the target has fetched the paste (EditObserver).
            const bool observing = learning_->startLearningObservation(
                context, landing, [inserter = deps_.inserter, pasted = context] { return inserter->pasteFetched(pasted); });
            // Without an observation nothing would watch for edits, so evidence that is pending
            // gets the fallback timer instead.
            if (!observing && learning_->pendingReinforcement()) learning_->scheduleReinforceFallback(30);
            verifyPasteLanded(insertion.generation, context, landing, insertion.takeMarks, insertion.durableTakeID,
                              autoSendScheduled);
            scheduleIdleReset(1.6);
            return true;
        }
        // No paste went out, so there is neither an observation nor a paste check. The `true`
        // given to commitDelivered schedules the reinforcement fallback for that reason.
        case TextInserter::Result::leftOnClipboard: {
            LearnTrace::log("observe: skipped — insert fell back to clipboard");
            setState(State::copiedToClipboard(cleaned));
            lastResult_ = LastResult{insertion.raw, cleaned};
            if (!commitDelivered(insertion, appName, true)) return false;
            scheduleIdleReset(2.5);
            return true;
        }
        // Leaves without writing a history row or putting the text into the Slate.
        case TextInserter::Result::failed:
            fail("Couldn't insert text");
            return false;
        case TextInserter::Result::needsAccessibility:
        case TextInserter::Result::refusedSecureInput: {
            // Captured before the commit, so the text is in the Slate even if the history row
            // cannot be written.
            if (slate) slate->capture(cleaned);
            const auto committed = commit(insertion, appName);
            if (!committed) {
                showKeptUntilStorage(*this);
                return false;
            }
            // The clip is kept, but statistics and evidence are left out because the text was
            // never typed.
            if (committed->firstCompletion) handOverClip(insertion, committed->id);
            postSlate(AppNotification::scrivetSlateCaught, cleaned, true);
            // Shown as a failure although the method returns true: the row exists, so the take
            // itself is finished.
            fail(undeliveredText(result));
            return true;
        }
        }
        // Each case above returns, so only a result without a case gets here.
        return false;
    }

    // The Slate.
    std::optional<Uuid> note;
    // A durable take aimed at a certain note must be in that note before its row is committed. A
    // missing Slate and a refused write both stop here, leaving the take uncommitted for a retry.
    if (insertion.durableTakeID && destination.noteID) {
        note = slate ? slate->applyDurableDictation(cleaned, insertion.raw, *destination.noteID, *insertion.durableTakeID)
                     : std::nullopt;
        if (!note) {
            fail("Recording saved, but Slate is not writable yet — retry from History.");
            return false;
        }
    } else if (slate) {
        note = slate->applyDictation(cleaned, insertion.raw, destination.noteID);
    }
    markDispatched();
    setState(State::inserted(cleaned));
    lastResult_.reset();
    // The row carries "Slate" as its application. Nothing observes a note, hence the fallback for
    // the evidence.
    if (!commitDelivered(insertion, std::string("Slate"), true)) return false;
    sounds_.play("Morse");
    // When no note ID came back, the notification goes out without an object.
    postSlate(AppNotification::scrivetSlateDictated,
              note ? std::optional<std::string>(note->uppercaseString()) : std::nullopt, false);
    scheduleIdleReset(1.6);
    return true;
}

// Types the text of a durable take that is not finished yet. No row, statistics or evidence are
// written here, and commitDelivered is not involved.
void DictationController::finishProvisionalInsertion(std::int64_t generation, const std::string& cleaned,
                                                     const TakeFinishing::Insertion::Destination& destination,
                                                     bool destinationLeaseStillCurrent,
                                                     const std::shared_ptr<TakeLatencyMarks>& takeMarks) {
    mainChecker_.assertOnSequence("DictationController::finishProvisionalInsertion");
    if (generation != generation_) return;
    // Evidence still pending from an earlier take is dropped, and lastResult_ is emptied, before
    // this text can reach a field.
    learning_->cancelPendingReinforcement();
    lastResult_.reset();
    // The durable take finishes later in the background: kept, not failed.
    auto notDelivered = [&](const std::string& text) { showOutcome(State::kept(text), "Funk", 3.0); };
    if (!destination.focusedApp) {
        notDelivered("Recording saved — finishing in Slate when online");
        return;
    }
    // Typing needs a lease that still holds; a missing inserter is reported with the same notice.
    if (!destinationLeaseStillCurrent || !deps_.inserter) {
        notDelivered("Recording saved — finishing when online (focus changed)");
        return;
    }
    // Only the result is kept. Without the insertion context there can be no auto-send,
    // observation or paste check for this text.
    const auto result = deps_.inserter->insert(cleaned).first;
    switch (result) {
    case TextInserter::Result::insertedViaPaste:
        if (takeMarks) takeMarks->mark(LatencyInstrumentation::Stage::insertDispatched, monotonicNanos());
        setState(State::inserted(cleaned));
        sounds_.play("Morse");
        scheduleIdleReset(1.6);
        return;
    case TextInserter::Result::failed:
        notDelivered("Recording saved — finishing when online");
        return;
    // Covers text left on the clipboard as well as missing accessibility and secure input; all of
    // them are shown as copied.
    default:
        setState(State::copiedToClipboard(cleaned));
        scheduleIdleReset(2.5);
        return;
    }
}

// Writes the line only if claimEmission grants it, so it may be called from more than one place
// for the same marks.
void DictationController::emitLatencyLine(const std::shared_ptr<TakeLatencyMarks>& marks) {
    if (!marks || !marks->claimEmission()) return;
    // Defaults have to be filled in before the snapshot below, which is what the line is assembled
    // from.
    marks->applyTerminalDefaults();
    const std::string text = LatencyLine::assemble(marks->snapshot()).render();
    latencyLog_.notice(text);
    const auto report = PrevLatencyReport::render(text, marks->routeDecision(), OriginDevice::platformCurrent,
                                                  sonioxAppBuild(), marks->specGroup(), marks->destination());
    // Stored with the marks' owner key, so the report stays tied to the owner it was measured for.
    LatencyReportSlot::shared().stash(report, marks->ownerKey());
}

// Returns whether a Return was scheduled, not whether it was pressed, since the callback may still
// decide against it. The paste check treats a scheduled press as reason enough to distrust an
// unmoved caret.
bool DictationController::maybeAutoSend(const TextInserter::InsertionContext& context) {
    mainChecker_.assertOnSequence("DictationController::maybeAutoSend");
    if (!deps_.store->settings.value().autoSend) return false;
    // Return goes only to the application the paste went to: pressed into another one it would send
    // a keystroke where the user did not dictate.
    const std::optional<std::int32_t> pastedInto = context.app ? std::optional(context.app->pid) : std::nullopt;
    WeakRef<DictationController> weak = weak_.weak();
    // The handle is stored for the press to stay due. The list holds eight at most, and a ninth
    // pushes out the oldest, which is normally long past its 200 ms.
    autoSends_.push_back(clock_.schedule(autoSendDelay, std::nullopt, *deps_.mainQueue, [weak, pastedInto] {
        auto* self = weak.get();
        if (!self || !self->deps_.keys) return;
        const auto front = self->deps_.workspace ? self->deps_.workspace->frontmostApplication() : std::nullopt;
        // An unknown application on either side counts as a mismatch. Pasted into pid 410 with pid
        // 522 in front, or with no front application known, no Return is sent.
        if (!pastedInto || !front || front->pid != *pastedInto) {
            LearnTrace::log("auto-send skipped: the focus left the application");
            return;
        }
        self->deps_.keys->postReturn();
    }));
    // Keep the handles of presses still due only.
    if (autoSends_.size() > 8) autoSends_.erase(autoSends_.begin());
    return true;
}

} // namespace scrivet
