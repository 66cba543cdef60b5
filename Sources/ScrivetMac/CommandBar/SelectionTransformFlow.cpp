/*
 * Takes selected text through a rewrite and back into its window: the text is gathered, sent to
 * the refine function on the worker, and the answer shown in a preview card whose buttons can
 * replace, copy, redo or revise it. Runs start in runBarTransform, either directly or by way of
 * the instruction card, and come back through finishRun. The generation counter previewGen_ ties
 * them together: a callback carries the number it was created with and gives up when the counter
 * has moved on. previewRefined_ holds the text the card's actions work on, and commandSelection_
 * the target noted before the instruction card opened. Steps that need another window in front go
 * through afterActivating.
 */
#include "ScrivetMac/CommandBar/SelectionTransformFlow.hpp"

#include "ScrivetMac/CommandBar/CommandBarModel.hpp"
#include "ScrivetMac/CommandBar/CommandInputModel.hpp"
#include "ScrivetMac/CommandBar/PolishPreviewModel.hpp"
#include "ScrivetMac/Hotkey/KeyLabels.hpp"

#include "ScrivetCore/Support/Text.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <utility>

namespace scrivet {

std::string SelectionFlowText::copied() { return "Copied — press " + KeyLabels::pasteText(); }

namespace {

// A missing answer and one of only whitespace count alike as no text.
bool hasText(const std::optional<std::string>& text) { return text && !Text::isBlank(*text); }

} // namespace

// sequence_ and weak_ read the queue from deps_, not from the moved-from parameter; this works
// because deps_ is declared before both and so is initialised first.
SelectionTransformFlow::SelectionTransformFlow(Dependencies dependencies)
    : deps_(std::move(dependencies)), sequence_(deps_.mainQueue), weak_(this, deps_.mainQueue) {}

// Signals the token handed to each worker job. Answers already on their way are dropped by the
// weak handle in replyOnMain.
SelectionTransformFlow::~SelectionTransformFlow() { requests_.request_stop(); }

// --- Worker hops ---

std::function<void(SelectionTransformFlow::Answer)>
SelectionTransformFlow::replyOnMain(std::function<void(SelectionTransformFlow&, Answer)> done) {
    // The returned function is good for one call, since it moves `done` out. The weak handle is
    // tested inside the posted job, so on the main thread and not on the worker, where the flow
    // could go away between the test and the call.
    return [weak = weak_.weak(), main = &deps_.mainQueue, done = std::move(done)](Answer answer) mutable {
        main->post([weak, done = std::move(done), answer = std::move(answer)]() mutable {
            if (auto* self = weak.get()) done(*self, std::move(answer));
        });
    };
}

void SelectionTransformFlow::readSelection(std::function<void(std::optional<std::string>)> done) {
    copyThenReply([done = std::move(done)](SelectionTransformFlow&, Answer text) { done(std::move(text)); });
}

// The job carries its own copies of the name, the work and the token and has no pointer to the
// flow, so it can finish after the flow is gone. A cancellation is swallowed silently and other
// exceptions are logged; both leave the answer empty.
void SelectionTransformFlow::onWorker(std::string_view what, std::function<Answer(const CancelToken&)> work,
                                      std::function<void(SelectionTransformFlow&, Answer)> done) {
    // Built before the worker check so that the case without a worker also answers through the
    // main queue: `done` is not run inside the caller's own call.
    auto reply = replyOnMain(std::move(done));
    if (!deps_.worker) {
        log_.error("command " + std::string(what) + " unavailable: no worker");
        reply(std::nullopt);
        return;
    }
    deps_.worker->post([what = std::string(what), work = std::move(work), token = requests_.get_token(),
                        reply = std::move(reply)]() mutable {
        Answer answer;
        try {
            answer = work(token);
        } catch (const CancellationError&) {
        } catch (...) {
            // A Log of its own, because log_ belongs to the flow and this runs on the worker.
            Log("com.scrivet.mac", "commandbar")
                .notice("command " + what + " failed " + Log::kv("error", Log::describe(std::current_exception())));
        }
        // Reached after a failure too. Callers rely on hearing back, for example to clear the busy
        // label.
        reply(std::move(answer));
    });
}

void SelectionTransformFlow::request(std::string text, std::optional<std::string> instruction, std::string transform,
                                     std::optional<DestinationContext> context,
                                     std::function<void(SelectionTransformFlow&, Answer)> done) {
    // The refine function is copied into the job so that the worker doesn't read deps_.
    onWorker(
        "refine",
        [refine = deps_.refine, text = std::move(text), instruction = std::move(instruction),
         transform = std::move(transform), context = std::move(context)](const CancelToken& token) -> Answer {
            if (!refine) return std::nullopt;
            return refine(text, instruction, transform, context, token);
        },
        std::move(done));
}

void SelectionTransformFlow::copyThenReply(std::function<void(SelectionTransformFlow&, Answer)> done) {
    // The job holds a plain pointer to the host, so the host must outlive a copy still queued or
    // running on the worker.
    onWorker(
        "copy",
        [host = &deps_.host](const CancelToken& token) {
            return host->copySelection(SelectionFlowText::copyTimeoutMs, token);
        },
        std::move(done));
}

// --- Runs ---

ActiveWindow SelectionTransformFlow::frontWindow() { return deps_.workspace.activeWindow(); }

std::optional<DestinationContext> SelectionTransformFlow::contextIfAsked() {
    return deps_.host.contextAwareFormatting() ? deps_.host.readContext() : std::nullopt;
}

void SelectionTransformFlow::setBusy(std::optional<std::string> label) {
    // Without a bar nothing is marked busy, and the busy test in runBarTransform lets the next run
    // through.
    if (!bar_) return;
    bar_->model().setBusy(std::move(label));
    bar_->refreshPill();
}

// Checks sign-in, takes and the busy label, then fixes the target and sends the text. The target
// is settled here, before the copy and the request, because the user may change windows while
// those wait.
void SelectionTransformFlow::runBarTransform(const BarTransform& transform, std::optional<BarSelection> presnapped) {
    sequence_.assertOnSequence("SelectionTransformFlow::runBarTransform");
    if (!deps_.host.isSignedIn()) {
        deps_.host.openSignIn();
        return;
    }
    if (!deps_.takes.isIdle()) return;
    // The busy label is the one guard against two runs at once.
    if (bar_ && bar_->model().busy()) return;
    // Set before the first asynchronous step, so a second call made while the copy or request is
    // pending returns at the guard above. Each way out after this point has to clear it: the
    // no-text branch below, or finishRun.
    setBusy(transform.busyLabel);
    log_.info("bar transform started " + Log::kv("transform", transform.wireId));

    Run run{transform, {}, 0};
    // Process and window are taken as a pair from one source. A snapshot that has a process but no
    // window keeps the missing window, since the window now in front may belong to another
    // process; Replace then copies instead of pasting.
    if (presnapped && presnapped->targetPid) {
        run.target.targetPid = presnapped->targetPid;
        run.target.targetWindow = presnapped->targetWindow;
    } else {
        const auto front = frontWindow();
        run.target.targetPid = front.pid;
        run.target.targetWindow = front.window;
    }
    run.target.context = presnapped && presnapped->context ? presnapped->context : contextIfAsked();
    run.target.anchor = presnapped && presnapped->anchor ? presnapped->anchor : deps_.locator.selectionScreenRect();
    // With the counter at 0 this run gets 1. If a card is dismissed meanwhile the counter becomes
    // 2, and finishRun drops the answer because 1 is not 2.
    run.gen = ++previewGen_;

    auto withText = [run](SelectionTransformFlow& self, Answer text) mutable {
        if (!text || text->empty()) {
            self.log_.info("bar transform stopped: no selected text");
            self.setBusy(std::nullopt);
            self.deps_.host.showToast(std::string(SelectionFlowText::selectFirst),
                                      std::string(SelectionFlowText::selectFirstSymbol));
            return;
        }
        // Stored in the run before the request is sent, because the copy of the run captured for
        // finishRun is the one Redo later sends again.
        run.target.selection = std::move(*text);
        self.request(run.target.selection, run.transform.instruction, run.transform.wireId, run.target.context,
                     [run](SelectionTransformFlow& flow, Answer answer) { flow.finishRun(run, std::move(answer)); });
    };
    // A given snapshot is used as it is, with no copy made; if its selection is empty, the run
    // stops at the test above.
    if (presnapped) {
        withText(*this, std::move(presnapped->selection));
    } else {
        copyThenReply(std::move(withText));
    }
}

void SelectionTransformFlow::finishRun(const Run& run, Answer answer) {
    // Cleared before the generation test: a superseded run must free the bar too, or the label
    // would block later runs.
    setBusy(std::nullopt);
    // A newer run or a dismissal of the card superseded this one: dropped without a word.
    if (run.gen != previewGen_) return;
    if (hasText(answer)) {
        // Set before the card is shown, since Copy, Replace and Follow up read this member and not
        // the text passed to the card.
        previewRefined_ = *answer;
        showSelectionPreview(run, *answer);
        return;
    }
    deps_.host.showToast(run.transform.failureLabel, std::string(SelectionFlowText::failureSymbol));
}

// --- The preview card ---

std::function<void()> SelectionTransformFlow::guarded(std::function<void(SelectionTransformFlow&)> action) {
    return [weak = weak_.weak(), action = std::move(action)] {
        if (auto* self = weak.get()) action(*self);
    };
}

// Replace, Redo and Follow up capture the run, so they keep its target and generation. Copy
// captures nothing, because it needs only the latest text, which revisions change.
void SelectionTransformFlow::showSelectionPreview(const Run& run, const std::string& refined) {
    deps_.preview.setOnDismissed(guarded([](SelectionTransformFlow& self) { self.previewDismissed(); }));
    PreviewCallbacks callbacks;
    callbacks.onReplace = guarded([run](SelectionTransformFlow& self) { self.replace(run); });
    callbacks.onCopy = guarded([](SelectionTransformFlow& self) { self.copy(); });
    callbacks.onRedo = guarded([run](SelectionTransformFlow& self) { self.redo(run); });
    callbacks.onFollowUp = guarded([run](SelectionTransformFlow& self) { self.openFollowUpInput(run); });
    deps_.preview.show(run.transform.doneLabel, refined, run.target.anchor, std::move(callbacks));
}

void SelectionTransformFlow::showInput(std::optional<ScreenRect> near, std::string_view title,
                                       std::string_view placeholder,
                                       std::function<void(SelectionTransformFlow&)> apply,
                                       std::function<void(SelectionTransformFlow&)> cancel) {
    deps_.input.show(near, std::string(title), std::string(placeholder), guarded(std::move(apply)),
                     guarded(std::move(cancel)), guarded([](SelectionTransformFlow& self) { self.toggleCommandMic(); }));
}

// Raising the counter makes the answer of a pending run, Redo or Follow up stale, so it can't
// revive a dismissed card.
void SelectionTransformFlow::previewDismissed() {
    if (followUpActive_) cancelFollowUpInput();
    ++previewGen_;
}

// The text is taken out first, then the cards are closed, and only then is the front window
// examined, so the check in applySelectionRewrite sees the focus as it is after the cards were
// dismissed.
void SelectionTransformFlow::replace(const Run& run) {
    const std::string text = previewRefined_;
    if (followUpActive_) cancelFollowUpInput();
    deps_.preview.dismiss();
    applySelectionRewrite(text, run.target, run.transform);
}

void SelectionTransformFlow::copy() {
    deps_.host.copyToClipboard(previewRefined_);
    deps_.host.showToast(SelectionFlowText::copied(), std::string(SelectionFlowText::copiedSymbol));
}

void SelectionTransformFlow::applySelectionRewrite(const std::string& text, const BarSelection& target,
                                                   const BarTransform& transform) {
    // Only the very window the text came from is pasted into; where that cannot be told, the text is
    // copied rather than pasted somewhere unknown.
    if (!target.targetPid || !target.targetWindow) {
        finishRewrite(text, false, transform);
        return;
    }
    // Compared as window and process together; the same process with another window in front does
    // not count as the source.
    const ActiveWindow source{target.targetWindow, target.targetPid};
    const auto front = frontWindow();
    // One of our own cards (the follow-up input) held the key focus: the target's window is asked back.
    if (front.pid == deps_.host.ownProcessID()) {
        // Text and transform are captured by value because the wait may end on a later timer tick,
        // after this call has returned.
        afterActivating(source, [text, transform](SelectionTransformFlow& self, bool active) {
            self.finishRewrite(text, active, transform);
        });
        return;
    }
    finishRewrite(text, front == source, transform);
}

void SelectionTransformFlow::finishRewrite(const std::string& text, bool sameWindow, const BarTransform& transform) {
    // The order of the test matters: insertByPaste is not tried at all unless the source window is
    // in front.
    if (sameWindow && deps_.host.insertByPaste(text)) {
        deps_.host.showToast(transform.doneLabel, std::string(SelectionFlowText::doneSymbol));
        return;
    }
    // insertByPaste leaves the text on the clipboard when it could not paste.
    if (!sameWindow) deps_.host.copyToClipboard(text);
    deps_.host.showToast(SelectionFlowText::copied(), std::string(SelectionFlowText::copiedSymbol));
}

// Calls `done` at once if the window is in front, or if there is no window or the request is
// refused; otherwise it stores `done` and polls. Only one wait exists at a time.
void SelectionTransformFlow::afterActivating(ActiveWindow target, std::function<void(SelectionTransformFlow&, bool)> done) {
    // A wait still running ends first, with what is in front now.
    if (focusWait_) {
        // Forces the old wait to finish on this look: the count goes from 8 to 9, which is not
        // below focusLooks, so its `done` is called either way.
        focusWait_->looks = focusLooks;
        lookAtFocus();
    }
    if (frontWindow() == target) {
        done(*this, true);
        return;
    }
    if (!target.window || !deps_.workspace.activateWindow(*target.window)) {
        done(*this, false);
        return;
    }
    // Looks again right after the request, which spares the timer when the window came forward
    // immediately.
    if (frontWindow() == target) {
        done(*this, true);
        return;
    }
    focusWait_ = FocusWait{target, std::move(done), 0};
    focusTimer_ = deps_.clock.schedule(focusLook, focusLook, deps_.mainQueue,
                                       guarded([](SelectionTransformFlow& self) { self.lookAtFocus(); }));
}

void SelectionTransformFlow::lookAtFocus() {
    if (!focusWait_) return;
    const bool active = frontWindow() == focusWait_->target;
    // The count starts at 0, so looks one to seven return here and the eighth gives up: 8 times 25
    // ms is the 0.2 s bound.
    if (!active && ++focusWait_->looks < focusLooks) return;
    // The timer is only cancelled here: its handle may be the one running this.
    if (focusTimer_) focusTimer_->cancel();
    // Emptied before `done` is called, so that `done` may itself start a new wait without this one
    // being ended a second time.
    auto wait = std::exchange(focusWait_, std::nullopt);
    if (!active) {
        const auto window = static_cast<std::int64_t>(wait->target.window.value_or(0));
        log_.notice("command target window not brought back " + Log::kv("window", window));
    }
    wait->done(*this, active);
}

// Sends the original selection and instruction again, not the revised text. The generation stays
// as it is, because the card's other callbacks still carry it and would stop working if it
// changed.
void SelectionTransformFlow::redo(const Run& run) {
    if (run.gen != previewGen_) return;
    deps_.preview.model().setBusy(true);
    request(run.target.selection, run.transform.instruction, run.transform.wireId, run.target.context,
            [run](SelectionTransformFlow& self, Answer answer) {
                self.revisePreview(run.gen, std::move(answer), run.transform.failureLabel);
            });
}

// On failure previewRefined_ keeps the previous text, so Copy and Replace go on working with what
// the card showed before.
void SelectionTransformFlow::revisePreview(int gen, Answer answer, const std::string& failure) {
    if (gen != previewGen_) return;
    if (hasText(answer)) {
        previewRefined_ = *answer;
        deps_.preview.replaceText(*answer);
        return;
    }
    deps_.preview.model().setBusy(false);
    deps_.host.showToast(failure, std::string(SelectionFlowText::failureSymbol));
}

// --- Follow up ---

void SelectionTransformFlow::openFollowUpInput(const Run& run) {
    if (run.gen != previewGen_) return;
    followUpActive_ = true;
    // Placed by the preview card when that has a frame, else by the selection's own position.
    showInput(
        deps_.preview.frame() ? deps_.preview.frame() : run.target.anchor, CommandInputText::followUpTitle,
        CommandInputText::followUpPlaceholder,
        [gen = run.gen, context = run.target.context](SelectionTransformFlow& self) { self.applyFollowUp(gen, context); },
        [](SelectionTransformFlow& self) { self.cancelFollowUpInput(); });
}

// An empty instruction leaves the card open and a running take untouched. The request works on
// previewRefined_, so a second follow-up builds on the first one's result.
void SelectionTransformFlow::applyFollowUp(int gen, std::optional<DestinationContext> context) {
    const std::string instruction = takeInstruction();
    if (instruction.empty()) return;
    endInstructionTake();
    deps_.input.dismiss();
    followUpActive_ = false;
    // Tested only after the card is closed, so the input goes away even when its preview has been
    // superseded.
    if (gen != previewGen_) return;
    deps_.preview.model().setBusy(true);
    // The card keeps its title: it still shows the run's rewrite, revised.
    request(previewRefined_, instruction, "custom", std::move(context), [gen](SelectionTransformFlow& self, Answer answer) {
        self.revisePreview(gen, std::move(answer), std::string(SelectionFlowText::followUpFailed));
    });
}

void SelectionTransformFlow::cancelFollowUpInput() {
    endInstructionTake();
    deps_.input.dismiss();
    followUpActive_ = false;
}

// --- The instruction card ---

void SelectionTransformFlow::endInstructionTake() {
    if (deps_.takes.isRecording()) deps_.takes.cancel(SelectionFlowText::inputTrigger);
    // Cleared whether or not a take was recording, so a sink left over from an earlier dictation
    // can't write into the card later.
    deps_.takes.setCommandInputSink({});
}

std::string SelectionTransformFlow::takeInstruction() const {
    // Trimmed before it is cut, so leading spaces don't use up the length. The cut counts
    // graphemes and so doesn't split a character made of several code points.
    return Text::graphemePrefix(Text::trimmed(deps_.input.model().instruction()), maximumInstructionLength);
}

// Window, context and anchor are noted before the card opens, as the card takes the focus
// afterwards. The card appears only once the copy has answered, and it opens even when nothing was
// copied.
void SelectionTransformFlow::openCommandInput() {
    sequence_.assertOnSequence("SelectionTransformFlow::openCommandInput");
    if (!deps_.host.isSignedIn()) {
        deps_.host.openSignIn();
        return;
    }
    if (!deps_.takes.isIdle() || (bar_ && bar_->model().busy())) return;
    BarSelection snapshot;
    const auto front = frontWindow();
    snapshot.targetPid = front.pid;
    snapshot.targetWindow = front.window;
    snapshot.context = contextIfAsked();
    snapshot.anchor = deps_.locator.selectionScreenRect();
    copyThenReply([snapshot = std::move(snapshot)](SelectionTransformFlow& self, Answer text) mutable {
        snapshot.selection = text.value_or("");
        // Copied out first, because the next line moves the snapshot away.
        const auto anchor = snapshot.anchor;
        self.commandSelection_ = std::move(snapshot);
        self.showInput(
            anchor, CommandInputText::title, CommandInputText::placeholder,
            [](SelectionTransformFlow& flow) { flow.applyCommandInput(); },
            [](SelectionTransformFlow& flow) { flow.cancelCommandInput(); });
    });
}

// With a noted selection the card closes and the run starts on that snapshot. With a blank one the
// card stays open while reread looks for a selection again.
void SelectionTransformFlow::applyCommandInput() {
    sequence_.assertOnSequence("SelectionTransformFlow::applyCommandInput");
    const std::string instruction = takeInstruction();
    if (instruction.empty()) return;
    deps_.input.model().setNeedsSelection(false);
    endInstructionTake();
    const BarTransform transform = BarTransform::forInstruction(instruction);
    if (commandSelection_ && !Text::isBlank(commandSelection_->selection)) {
        deps_.input.dismiss();
        // The member is emptied as it is handed over, so one snapshot serves one run.
        auto snapshot = std::exchange(commandSelection_, std::nullopt);
        runBarTransform(transform, std::move(snapshot));
        return;
    }
    reread(transform);
}

// Prefers the process noted when the card opened, else the one in front if it isn't ours. With
// neither, pid stays empty and readAgain can only try the copy.
void SelectionTransformFlow::reread(const BarTransform& transform) {
    std::optional<std::int32_t> pid;
    std::optional<std::uint64_t> window;
    if (commandSelection_ && commandSelection_->targetPid) {
        pid = commandSelection_->targetPid;
        window = commandSelection_->targetWindow;
    } else if (const auto front = frontWindow(); front.pid != deps_.host.ownProcessID()) {
        // Our own card in front is no target: its field holds the instruction, not a selection.
        pid = front.pid;
        window = front.window;
    }
    // The card holds the key focus: the target takes it back before its selection is read.
    if (pid && window) {
        // Whether the window came back is ignored: the read is tried in both cases, and runReread
        // decides if the text is usable.
        afterActivating({window, pid}, [transform, pid, window](SelectionTransformFlow& self, bool) {
            self.readAgain(transform, pid, window);
        });
        return;
    }
    // With no window known, only the application can be activated, and there is nothing to wait
    // for.
    if (pid) deps_.workspace.activate(RunningApplication{.pid = *pid});
    readAgain(transform, pid, window);
}

// The accessibility read comes first as it answers directly; the synthesized copy is the fallback
// when there is no process or its text is blank.
void SelectionTransformFlow::readAgain(const BarTransform& transform, std::optional<std::int32_t> pid,
                                       std::optional<std::uint64_t> window) {
    if (pid) {
        if (auto text = deps_.host.selectedText(*pid); hasText(text)) {
            runReread(transform, std::move(*text), pid, window, true);
            return;
        }
    }
    copyThenReply([transform, pid, window](SelectionTransformFlow& self, Answer text) {
        self.runReread(transform, text.value_or(""), pid, window, false);
    });
}

void SelectionTransformFlow::runReread(const BarTransform& transform, std::string text, std::optional<std::int32_t> pid,
                                       std::optional<std::uint64_t> window, bool ax) {
    const std::string trimmed = Text::trimmed(text);
    log_.notice("Velmora command re-read: ax=" + std::string(ax ? "true" : "false") +
                " len=" + std::to_string(Text::graphemeCount(trimmed)) + " pid=" + std::to_string(pid.value_or(-1)));
    // The focused field may be the card's own: its text is no selection.
    if (trimmed.empty() || trimmed == transform.instruction.value_or("")) {
        deps_.input.model().setNeedsSelection(true);
        return;
    }
    BarSelection snapshot{std::move(text), pid, contextIfAsked(), deps_.locator.selectionScreenRect(), window};
    // Has to happen before commandSelection_ is reset below; the old position still gives the
    // preview card a place.
    if (!snapshot.anchor && commandSelection_) snapshot.anchor = commandSelection_->anchor;
    deps_.input.dismiss();
    commandSelection_.reset();
    runBarTransform(transform, std::move(snapshot));
}

void SelectionTransformFlow::cancelCommandInput() {
    endInstructionTake();
    deps_.input.dismiss();
    commandSelection_.reset();
}

// Pressed during a recording, it stops the take only if the card is the one dictating; another
// recording is left alone. Otherwise it prepares and starts a take whose text goes to the card.
void SelectionTransformFlow::toggleCommandMic() {
    sequence_.assertOnSequence("SelectionTransformFlow::toggleCommandMic");
    auto& model = deps_.input.model();
    if (deps_.takes.isRecording()) {
        if (model.dictating()) deps_.takes.stop(SelectionFlowText::inputTrigger);
        return;
    }
    const auto weak = weak_.weak();
    deps_.takes.setCommandInputSink([weak](const std::string& dictated) {
        auto* self = weak.get();
        if (!self) return;
        auto& input = self->deps_.input.model();
        // The model keeps the first 500 user-perceived characters.
        input.setInstruction(input.instruction().empty() ? dictated : input.instruction() + " " + dictated);
        input.setDictating(false);
        self->deps_.takes.setCommandInputSink({});
    });
    model.setDictating(true);
    // Must precede the start, because the claim applies to the next take.
    deps_.host.releaseHoldClaim();
    deps_.takes.setCommandTake(true);
    deps_.takes.startFocusedAppTake(SelectionFlowText::inputTrigger);
}

void SelectionTransformFlow::endCommandInputDictating() {
    // While a sink is still set the text may yet arrive, so the dictating mark stays.
    if (!deps_.takes.hasCommandInputSink() && deps_.input.isShown()) deps_.input.model().setDictating(false);
}

} // namespace scrivet
