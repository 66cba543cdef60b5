/*
 * Runs the Slate's window, text insertion, note refinement and dictation on the main sequence,
 * with the host doing what touches the system. The window is made on the first open and then
 * reused; its view carries callbacks that lead back into the insert, refine and dictate methods.
 * Whatever runs later (controller state, notices, the insert timer, a refinement's answer) holds a
 * weak handle and checks it first. Insertion relies on the application openSlate() remembered, and
 * a take's target is the note that is active when it starts.
 */
#include "ScrivetMac/Slate/SlateActions.hpp"

#include "ScrivetMac/Controller/PostTakeHooks.hpp"
#include "ScrivetMac/Hotkey/KeyLabels.hpp"
#include "ScrivetMac/Triggers/TriggerController.hpp"

#include "ScrivetCore/Support/WorkQueue.hpp"

#include <exception>
#include <utility>

namespace scrivet {

namespace {

const std::string clipboardSymbol(SlateToastSymbols::copied);

} // namespace

std::shared_ptr<SlateActions> SlateActions::make(Dependencies dependencies) {
    // The constructor is private, so std::make_shared could not reach it.
    auto actions = std::shared_ptr<SlateActions>(new SlateActions(std::move(dependencies)));
    // The window's microphone button follows the controller.
    actions->deps_.controller.observeState([weak = actions->weak_.weak()](const TakeState&,
                                                                          const std::optional<ListenNotice>&) {
        auto* self = weak.get();
        if (self && self->window_) self->window_->setDictating(self->slateDictationActive());
    });
    return actions;
}

// The argument is moved from by the first initialiser, so the later ones read the queue from
// deps_, which is declared before them and therefore ready.
SlateActions::SlateActions(Dependencies dependencies)
    : deps_(std::move(dependencies)), sequence_(deps_.mainQueue), weak_(this, deps_.mainQueue) {}

SlateActions::~SlateActions() {
    // Each refinement was posted with this source's token, so one request reaches them all. Their
    // answers still come back to the main queue, where the dead weak handle turns them into none.
    refinements_.request_stop();
    if (center_) {
        for (auto id : observers_) center_->removeObserver(id);
    }
}

// --- The window ---

SlateView SlateActions::makeSlateView() {
    sequence_.assertOnSequence("SlateActions::makeSlateView");
    const auto weak = weak_.weak();
    SlateView view;
    view.slate = &deps_.slate;
    view.embedded = false;
    view.onInsert = [weak](const std::string& text) {
        if (auto* self = weak.get()) self->insertFromSlate(text);
    };
    view.onRefine = [weak](const std::string& text, const std::string& instruction,
                           std::function<void(std::optional<std::string>)> done) {
        if (auto* self = weak.get()) {
            self->refineSlateNote(text, instruction, std::move(done));
        } else if (done) {
            // The caller is waiting for an answer, so `done` is called even when there are no
            // actions left to refine with.
            done(std::nullopt);
        }
    };
    view.hotkeyLabel = deps_.host.slateHotkeyLabel();
    view.onDictate = [weak](const Uuid& noteID) {
        if (auto* self = weak.get()) self->toggleSlateDictation(noteID);
    };
    return view;
}

void SlateActions::openSlate(bool activate) {
    sequence_.assertOnSequence("SlateActions::openSlate");
    if (!window_) {
        window_ = deps_.host.makeSlateWindow(makeSlateView());
        // A failed window leaves window_ null, so the next call tries again. The remembered
        // application is not touched either.
        if (!window_) {
            log_.error("slate window could not be made");
            return;
        }
        // The controller's observer skips a window that does not exist yet, so a take already
        // recording has to be shown here.
        window_->setDictating(slateDictationActive());
    }
    // Insertion returns to the application the user came from; opening the Slate from the Slate
    // itself keeps the one remembered before.
    if (auto front = deps_.host.frontmostApplication(); front && front->pid != deps_.host.ownProcessID()) {
        returnApp_ = std::move(front);
    }
    // Shown only after the front application was read: once this window has the focus, the front
    // process would be our own and nothing new would be remembered.
    window_->present(activate);
}

bool SlateActions::isSlatePanelVisible() const { return window_ && window_->isVisible(); }

void SlateActions::orderOutSlate() {
    sequence_.assertOnSequence("SlateActions::orderOutSlate");
    if (window_) window_->orderOut();
}

void SlateActions::settingsChanged() {
    sequence_.assertOnSequence("SlateActions::settingsChanged");
    // Without a window there is nothing to refresh: the first open builds its view from the
    // settings of that moment.
    if (window_) window_->replaceView(makeSlateView());
}

// --- Insert ---

void SlateActions::insertFromSlate(const std::string& text) {
    sequence_.assertOnSequence("SlateActions::insertFromSlate");
    if (text.empty()) return;
    if (!deps_.host.isApplicationActive()) {
        // The user pressed insert while another application kept the focus.
        insertNow(text);
        return;
    }
    if (returnApp_ && returnApp_->pid != deps_.host.ownProcessID() && deps_.host.isRunning(*returnApp_)) {
        deps_.host.activateApplication(*returnApp_);
        // The application needs a moment to take the focus before the paste.
        pendingInserts_.remove_if([](const PendingInsert& p) { return p.fired; });
        // The timer's closure points at this entry's `fired`, so the entry must not move, which
        // std::list guarantees. A fired entry is only flagged and is swept by the next insert:
        // erasing it from its own callback would destroy the timer while it runs.
        auto& pending = pendingInserts_.emplace_back();
        const auto weak = weak_.weak();
        pending.timer = deps_.clock.schedule(returnInsertDelay, std::nullopt, deps_.mainQueue,
                                             [weak, text, flag = &pending.fired] {
                                                 auto* self = weak.get();
                                                 // The flag lives in the actions' list, so it may be
                                                 // written only after this check.
                                                 if (!self) return;
                                                 *flag = true;
                                                 // The window manager may have refused the switch: a
                                                 // paste now would land in the Slate itself.
                                                 if (self->deps_.host.isApplicationActive()) {
                                                     self->copyForSwitching(text);
                                                 } else {
                                                     self->insertNow(text);
                                                 }
                                             });
        return;
    }
    copyForSwitching(text);
}

void SlateActions::copyForSwitching(const std::string& text) {
    deps_.host.copyToClipboard(text);
    deps_.host.showToast("Copied — switch to your app and press " + KeyLabels::pasteText(),
                         clipboardSymbol);
}

// The text is not copied here: for any result but a paste, the toast counts on insertText() having
// left it on the clipboard.
void SlateActions::insertNow(const std::string& text) {
    if (deps_.host.insertText(text) == TextInserter::Result::insertedViaPaste) {
        deps_.host.showToast("Inserted", "checkmark");
    } else {
        deps_.host.showToast("Copied — press " + KeyLabels::pasteText(), clipboardSymbol);
    }
}

// --- Refine ---

void SlateActions::refineSlateNote(const std::string& text, const std::string& instruction,
                                   std::function<void(std::optional<std::string>)> done) {
    sequence_.assertOnSequence("SlateActions::refineSlateNote");
    // An empty callback is replaced at once, so the paths below can call `done` without testing
    // it.
    if (!done) done = [](std::optional<std::string>) {};
    if (!deps_.host.isSignedIn()) {
        deps_.host.openSignIn();
        done(std::nullopt);
        return;
    }
    // The client is made by the first signed-in refinement and kept for later ones; a null one is
    // asked for again next time.
    if (!refiner_) refiner_ = deps_.host.makeRefiner();
    if (!refiner_ || !deps_.worker) {
        log_.error("slate refine unavailable");
        done(std::nullopt);
        return;
    }
    const auto weak = weak_.weak();
    MainQueue* main = &deps_.mainQueue;
    // The closure owns copies of all it needs, the client included, and takes the main queue by
    // pointer, because the actions may be destroyed while the worker waits. It reads nothing
    // through `this`.
    deps_.worker->post([weak, main, refiner = refiner_, token = refinements_.get_token(), text, instruction,
                        done = std::move(done)]() mutable {
        std::optional<std::string> refined;
        try {
            refined = refiner->refine(text, instruction, std::nullopt, std::nullopt, token);
        } catch (const CancellationError&) {
        } catch (const std::exception& error) {
            // log_ belongs to the actions, which may be gone by now, so the worker makes its own.
            // A cancellation is not logged.
            Log("com.scrivet.mac", "slate").notice("slate refine failed " + Log::kv("error", error.what()));
        } catch (...) {
            Log("com.scrivet.mac", "slate").notice("slate refine failed error=unknown");
        }
        main->post([weak, done = std::move(done), refined = std::move(refined)]() mutable {
            // The weak handle is tested here, on the main queue, and not on the worker.
            done(weak.get() ? std::move(refined) : std::nullopt);
        });
    });
}

// --- Dictation ---

bool SlateActions::slateDictationActive() const {
    // Both tests are needed, since a recording may be going somewhere other than the Slate.
    return deps_.controller.isRecording() && deps_.controller.takeDestination().asSlate() != nullptr;
}

void SlateActions::startSlateDictation(bool handsFree, std::string_view trigger) {
    deps_.host.releaseHoldClaim();
    // The take goes to the note that is active now.
    deps_.controller.start(ControllerTakeDestination::slate(handsFree, deps_.slate.activeNoteID()), trigger);
}

void SlateActions::toggleSlateDictation(const Uuid& noteID) {
    sequence_.assertOnSequence("SlateActions::toggleSlateDictation");
    if (slateDictationActive()) {
        deps_.controller.stop("slate-mic");
        return;
    }
    // A recording with another destination is neither stopped nor redirected.
    if (deps_.controller.isRecording()) return;
    // Must come before the start, which reads the active note as the take's target.
    deps_.slate.setActiveNoteID(noteID);
    startSlateDictation(true, "slate-mic");
}

void SlateActions::beginSlateDictation(bool handsFree) {
    sequence_.assertOnSequence("SlateActions::beginSlateDictation");
    if (!deps_.host.isSignedIn()) {
        if (!deps_.host.isOnboardingOpen()) deps_.host.openSignIn();
        return;
    }
    if (deps_.controller.isRecording()) return;
    // Opened before the take starts, so that the controller's state change finds a window to show
    // it in. The take starts even if no window could be made.
    openSlate(false);
    startSlateDictation(handsFree, "slate-key");
}

// --- Notices ---

void SlateActions::handleSlateCaught(const NotificationCenter::UserInfo& info) {
    sequence_.assertOnSequence("SlateActions::handleSlateCaught");
    openSlate(false);
    if (auto object = info.find("object"); object != info.end()) {
        // The notice brings the caught text, not an id, so the note is found by comparing texts.
        // Of several equal notes the first in notes() wins; with no match the active note stays as
        // it was.
        for (const auto& note : deps_.slate.notes()) {
            if (note.text == object->second) {
                deps_.slate.setActiveNoteID(note.id);
                break;
            }
        }
    }
    // A silent notice still opens the window and selects the note; only the toast is left out.
    if (auto silent = info.find("silent"); silent != info.end() && silent->second == "true") return;
    deps_.host.showToast("Couldn't insert — saved to Slate", std::string(SlateToastSymbols::saved));
}

void SlateActions::handleSlateDictated() {
    sequence_.assertOnSequence("SlateActions::handleSlateDictated");
    openSlate(false);
}

void SlateActions::observeNotifications(NotificationCenter& center) {
    sequence_.assertOnSequence("SlateActions::observeNotifications");
    // A second registration would handle every notice twice, so later calls do nothing, even with
    // a different center.
    if (center_) return;
    center_ = &center;
    const auto weak = weak_.weak();
    observers_.push_back(center.addObserver(AppNotification::scrivetSlateCaught,
                                            [weak](const NotificationCenter::UserInfo& info) {
                                                if (auto* self = weak.get()) self->handleSlateCaught(info);
                                            }));
    observers_.push_back(center.addObserver(AppNotification::scrivetSlateDictated,
                                            [weak](const NotificationCenter::UserInfo&) {
                                                if (auto* self = weak.get()) self->handleSlateDictated();
                                            }));
}

} // namespace scrivet
