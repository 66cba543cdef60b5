/*
 * Turns a stored take, the row's view state and the shared player's state into a finished look,
 * and runs the row's actions. Data goes one way: an action changes the view state or calls into
 * the page's functions, then reports the change, and the redraw computes the look afresh. Results
 * that come later find the row through a weak pointer, so a row must be owned by a shared_ptr
 * before an action runs. Calls into the player or the store can redraw the page in the middle of
 * an action and replace the row's inputs, so the order of steps and the local copies matter.
 */
#include "ScrivetMac/Dashboard/Pages/History/HistoryRow.hpp"

#include "ScrivetCore/Slate/SlateTimestamp.hpp"
#include "ScrivetCore/Support/Text.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <algorithm>

namespace scrivet {

namespace {

using State = HistoryItem::DurabilityState;

// Both pointers refer to string literals, so the struct can be returned by value and outlive the
// call.
struct DurabilityCaption {
    const char* text;
    const char* symbol;
};

// The caption and symbol for a take that is not completed. The switch has no default branch, so a
// compiler that warns about unhandled enumerators will point here when a state is added.
DurabilityCaption durabilityCaption(State state) {
    switch (state) {
    case State::queued: return {"Recording saved \u2014 waiting to process", "externaldrive"};
    case State::retrying: return {"Recording saved \u2014 retrying", "arrow.triangle.2.circlepath"};
    case State::failed: return {"Recording saved \u2014 needs attention", "externaldrive"};
    case State::playbackOnly: return {"Interrupted recording saved \u2014 playback only", "externaldrive"};
    case State::completed: break;
    }
    // Reached for a completed take, which the look never asks about because it calls this only for
    // pending rows.
    return {"", ""};
}

// Whitespace at the ends does not count as a difference: "hello " and "hello" are the same here,
// so no toggle is offered for them.
bool differsTrimmed(const std::string& a, const std::string& b) { return Text::trimmedView(a) != Text::trimmedView(b); }

// With nothing loaded the player's ID is empty, and an empty optional equals no ID, so no row is
// active.
bool isActiveRow(const HistoryItem& item, const HistoryPlayerState& player) { return player.currentID == item.id; }

} // namespace

// A take without a durability state counts as finished, just like a completed one.
bool isPending(const HistoryItem& item) {
    return item.durabilityState.has_value() && *item.durabilityState != State::completed;
}

// Depends only on its arguments, so equal inputs, state, player and time give an equal look.
// Optional fields left unset mean that the part is not shown.
HistoryRowLook historyRowLook(const HistoryRowInputs& inputs, const HistoryRowState& state,
                              const HistoryPlayerState& player, Date now) {
    const auto& item = inputs.item;
    const bool pending = isPending(item);
    const bool active = isActiveRow(item, player);
    // A pending take has no finished text to compare, and without the LLM step there is no cleaned
    // version to set against the raw one.
    const bool showsOriginalToggle = !pending && item.usedLLM && differsTrimmed(item.raw, item.cleaned);
    HistoryRowLook look;

    // The editor wins over the other bodies, so an open draft stays in view even if the take turns
    // pending under it.
    look.body = state.isEditing ? HistoryRowBody::editor : pending ? HistoryRowBody::durability : HistoryRowBody::text;
    look.text = item.cleaned;
    if (pending) {
        const auto caption = durabilityCaption(*item.durabilityState);
        look.durabilityCaption = caption.text;
        look.durabilitySymbol = caption.symbol;
        if (item.durabilityLastError && !item.durabilityLastError->empty()) look.durabilityError = item.durabilityLastError;
    }
    look.learnedNote = state.learnedNote;
    // The line needs a text that differs from the current one. After a re-run turns "a" into "b"
    // it shows "a", but only once the row's item holds "b".
    if (state.reprocessedFrom && *state.reprocessedFrom != item.cleaned) look.was = state.reprocessedFrom;
    // The view state may still ask for the original after the toggle has gone, for example when
    // the texts become equal, so both are checked.
    if (state.showOriginal && showsOriginalToggle) look.original = item.raw;

    const bool playing = active && player.isPlaying;
    // While a clip is being fetched the button stays in place but is disabled and busy, which
    // keeps a second click from asking again.
    look.play = {inputs.hasClip, !state.isFetchingAudio, state.isFetchingAudio, playing ? "pause.fill" : "play.fill", "",
                 playing ? "Pause" : "Play recording"};
    look.time = SlateTimestamp::label(item.date, now);
    if (item.appName && !item.appName->empty()) look.destination = "into " + *item.appName;
    look.origin = item.originLabel();
    if (pending) {
        look.kind = "pending", look.kindSymbol = "clock";
    } else if (item.usedLLM) {
        look.kind = "cleaned", look.kindSymbol = "sparkles";
    } else {
        look.kind = "raw", look.kindSymbol = "waveform";
    }
    if (item.durabilityState == State::completed && item.durabilityProtected == true) look.clipNote = "audio sync pending";
    // An active row shows its elapsed and total times instead, so the stored length is left out
    // there.
    if (!active && item.duration && *item.duration > 0) look.length = mmss(*item.duration);

    // Retry needs a take ID to act on and is hidden for playback-only takes. During a running
    // retry it stays visible but disabled.
    look.retry = {pending && item.durabilityTakeID && item.durabilityState != State::playbackOnly,
                  item.durabilityState != State::retrying, false, "", "Retry", "Retry processing this saved recording now"};
    look.toggleOriginal = {showsOriginalToggle, true, false, "", state.showOriginal ? "Hide original" : "Show original", ""};
    // Also disabled while the editor is open, so a new result cannot replace the text beneath a
    // draft.
    look.processAgain = {!pending && inputs.canReprocess && inputs.audioURL.has_value(),
                         !state.isReprocessing && !state.isEditing, state.isReprocessing, "arrow.clockwise", "",
                         "Process again \u2014 re-run with your current dictionary and cleanup style"};
    look.edit = {true, !state.isEditing && !pending, false, "pencil", "",
                 "Edit & teach \u2014 fix misheard words and Velmora learns them"};
    look.copy = {true, !pending, false, state.justCopied ? "checkmark" : "doc.on.doc", state.justCopied ? "Copied" : "Copy", ""};
    look.remove = {true, true, false, "trash", "", ""};
    look.saveEnabled = !Text::trimmedView(state.draft).empty();

    look.showsControls = active;
    if (active) {
        look.elapsed = mmss(player.position);
        look.total = mmss(player.duration);
        // The floor keeps the slider's range from being empty when the duration is 0.
        look.sliderMaximum = std::max(player.duration, 0.01);
        look.sliderValue = player.position;
    }
    return look;
}

bool HistoryRow::isActive() const { return isActiveRow(inputs_.item, context_->player.current()); }

void HistoryRow::changed() {
    if (context_->changed) context_->changed();
}

// Each call gets its own key, so timers overlap without replacing one another. The callback
// changes the state first and redraws after it, so the redraw sees the new state.
void HistoryRow::after(Duration delay, std::function<void(HistoryRow&)> then) {
    const auto id = nextTimer_++;
    std::weak_ptr<HistoryRow> weak = weak_from_this();
    MainQueue* mainQueue = &context_->mainQueue;
    timers_[id] = context_->clock.schedule(delay, std::nullopt, context_->mainQueue,
                                           [weak, id, mainQueue, then = std::move(then)] {
                                               auto row = weak.lock();
                                               if (!row) return;
                                               then(*row);
                                               row->changed();
                                               // The timer goes once its own callback has returned.
                                               mainQueue->post([weak, id] {
                                                   if (auto still = weak.lock()) still->timers_.erase(id);
                                               });
                                           });
}

void HistoryRow::play() {
    if (isActive()) return context_->player.playPause();
    // Copies: the player's announcements redraw the page, which gives this row its inputs anew.
    if (inputs_.audioURL) return context_->player.start(Uuid(inputs_.item.id), std::filesystem::path(*inputs_.audioURL));
    fetchThenPlay();
}

// The flag is set before the request, so a completion that runs at once still finds it set and
// clears it last.
void HistoryRow::fetchThenPlay() {
    if (!context_->actions.ensureClip || state_.isFetchingAudio) return;
    state_.isFetchingAudio = true;
    changed();
    std::weak_ptr<HistoryRow> weak = weak_from_this();
    context_->actions.ensureClip(inputs_.item, [weak, id = inputs_.item.id](std::optional<std::filesystem::path> file) {
        auto row = weak.lock();
        if (!row) return;
        row->state_.isFetchingAudio = false;
        row->changed();
        // The busy state is already cleared here, so a fetch that brings no file just leaves the
        // play button ready for another try.
        if (file) row->context_->player.start(id, *file);
    });
}

void HistoryRow::toggleOriginal() {
    state_.showOriginal = !state_.showOriginal;
    changed();
}

// The draft starts from the stored text, and a note from an earlier save is dropped so that it
// does not show beside the new edit.
void HistoryRow::beginEdit() {
    if (isPending(inputs_.item) || state_.isEditing) return;
    state_.draft = inputs_.item.cleaned;
    state_.learnedNote.reset();
    state_.isEditing = true;
    changed();
}

void HistoryRow::cancelEdit() {
    state_.isEditing = false;
    changed();
}

void HistoryRow::saveEdit() {
    const auto text = Text::trimmed(state_.draft);
    // An empty editor cannot be saved: Save is disabled and its shortcut with it.
    if (!state_.isEditing || text.empty()) return;
    // Closed before the store is called, so a redraw during that call no longer shows the editor.
    state_.isEditing = false;
    // The store's change redraws the page meanwhile, which gives this row its item anew.
    const auto keep = shared_from_this();
    const auto item = inputs_.item;
    // An edit that only adds outer spaces closes the editor without storing anything.
    if (text != Text::trimmedView(item.cleaned) && context_->actions.saveEdit) {
        const auto learned = context_->actions.saveEdit(item, text);
        if (!learned.empty()) {
            state_.learnedNote = "Learned: " + Text::join(learned, ", ");
            after(learnedNoteFor, [](HistoryRow& row) { row.state_.learnedNote.reset(); });
        }
    }
    changed();
}

// The old text is copied before the request, because the inputs may already hold the new text when
// the result arrives.
void HistoryRow::runReprocess() {
    if (!context_->actions.reprocess || !inputs_.canReprocess || state_.isReprocessing) return;
    std::string before = inputs_.item.cleaned;
    state_.isReprocessing = true;
    changed();
    std::weak_ptr<HistoryRow> weak = weak_from_this();
    context_->actions.reprocess(inputs_.item, [weak, before = std::move(before)](
                                                  std::optional<std::pair<std::string, std::string>> result) {
        auto row = weak.lock();
        if (!row) return;
        row->state_.isReprocessing = false;
        // No result, or the same text again, ends the spinner without a "Was: " line.
        if (result && result->second != before) {
            row->state_.reprocessedFrom = before;
            row->after(wasLineFor, [](HistoryRow& again) { again.state_.reprocessedFrom.reset(); });
        }
        row->changed();
    });
}

void HistoryRow::copy() {
    if (isPending(inputs_.item)) return;
    if (context_->actions.copyText) context_->actions.copyText(inputs_.item.cleaned);
    state_.justCopied = true;
    after(copiedFor, [](HistoryRow& row) { row.state_.justCopied = false; });
    changed();
}

void HistoryRow::retry() {
    const auto item = inputs_.item;
    if (item.durabilityTakeID && context_->actions.retry) context_->actions.retry(item);
}

// Playback stops only if this row's recording is loaded; another row's goes on.
void HistoryRow::remove() {
    if (isActive()) context_->player.stop();
    // The store's change lets this row go: the act works on copies.
    const auto keep = shared_from_this();
    const auto item = inputs_.item;
    if (context_->actions.remove) context_->actions.remove(item);
}

void HistoryRow::scrub(bool editing) { context_->player.setScrubbing(editing); }

void HistoryRow::scrubTo(double seconds) { context_->player.setPosition(seconds); }

} // namespace scrivet
