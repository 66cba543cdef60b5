/*
 * Turns the take's state into what the overlay draws, from layout and title to body and status
 * text, and carries out its two button actions. The reading methods compute from the take on each
 * call; the model adds the parts that depend on time: the start time, the slow-preparing flag and
 * the discard question. takeChanged() compares the take with the last seen preparing and listening
 * flags, starts or stops timers when one flips, and then runs onChange_. The timers fire on the
 * main queue and end in the same notification.
 */
#include "ScrivetMac/Overlay/OverlayViewModel.hpp"

#include "ScrivetMac/Hotkey/KeyLabels.hpp"

#include "ScrivetCore/Support/WorkQueue.hpp"

#include <algorithm>
#include <cstdio>

namespace scrivet {

using Phase = OverlayTakeState::Phase;

OverlayViewModel::OverlayViewModel(OverlayTake& take, Clock& clock, MainQueue& mainQueue)
    : take_(take), clock_(clock), mainQueue_(mainQueue) {
    // A model made in the middle of a take counts the elapsed time from here, not from the take's
    // own start. Preparing is settled first because displayedListening() reads slowPreparing_.
    lastPreparing_ = take_.state().phase == Phase::preparing;
    if (lastPreparing_) preparingKeyChanged(true);
    lastListening_ = displayedListening();
    if (lastListening_) setStartedAt(clock_.now());
    observation_ = take_.observe([this] { takeChanged(); });
}

OverlayViewModel::~OverlayViewModel() { take_.unobserve(observation_); }

OverlayTakeState OverlayViewModel::displayState() const {
    auto state = take_.state();
    // Preparing passes for listening, with an empty text, until preparingDelay has run out, so
    // title() says “Listening” from the first moment.
    if (state.phase == Phase::preparing && !slowPreparing_) return {Phase::listening, "", FormattingMode::clean};
    return state;
}

bool OverlayViewModel::displayedListening() const { return displayState().phase == Phase::listening; }

bool OverlayViewModel::showsEducation() const {
    const auto notice = take_.listenNotice();
    return take_.state().phase == Phase::idle && notice && notice->kind == OverlayListenNotice::Kind::slowEngage;
}

OverlayViewModel::Layout OverlayViewModel::layout() const {
    if (showsEducation()) return Layout::education;
    if (take_.state().phase != Phase::idle) return Layout::full;
    return Layout::micro;
}

std::string OverlayViewModel::title() const {
    switch (displayState().phase) {
    case Phase::listening: return "Listening";
    case Phase::preparing: return "Get ready";
    case Phase::transcribing: return "Transcribing";
    case Phase::cleaning: return "Polishing";
    case Phase::inserted: return "Inserted";
    case Phase::copiedToClipboard: return "Copied — press " + KeyLabels::pasteText();
    case Phase::error: return "Error";
    case Phase::modeChanged: return "Cleanup style";
    case Phase::saved: return "Saved";
    case Phase::kept: return "Finishing later";
    case Phase::noSpeech: return "No speech";
    case Phase::idle: return "Velmora";
    }
    return {};
}

OrbStage OverlayViewModel::orbStage(Phase phase) {
    switch (phase) {
    case Phase::idle: return OrbStage::idle;
    case Phase::preparing: return OrbStage::preparing;
    case Phase::listening: return OrbStage::listening;
    case Phase::transcribing: return OrbStage::transcribing;
    case Phase::cleaning: return OrbStage::cleaning;
    case Phase::inserted: return OrbStage::inserted;
    case Phase::copiedToClipboard: return OrbStage::copiedToClipboard;
    case Phase::error: return OrbStage::error;
    case Phase::modeChanged: return OrbStage::modeChanged;
    case Phase::saved: return OrbStage::saved;
    case Phase::kept: return OrbStage::kept;
    case Phase::noSpeech: return OrbStage::noSpeech;
    }
    return OrbStage::idle;
}

std::string OverlayViewModel::modeName(FormattingMode mode) {
    switch (mode) {
    case FormattingMode::clean: return "Clean";
    case FormattingMode::polished: return "Polished";
    case FormattingMode::structured: return "Structured";
    }
    return {};
}

std::string OverlayViewModel::modeDescription(FormattingMode mode) {
    switch (mode) {
    case FormattingMode::clean: return "Lightly tidied — your exact words";
    case FormattingMode::polished: return "Grammar & flow polished — reads well, always prose";
    case FormattingMode::structured: return "Fully formatted — headings, lists, structure";
    }
    return {};
}

std::string OverlayViewModel::bodyText() const {
    const auto state = displayState();
    switch (state.phase) {
    case Phase::cleaning:
    case Phase::inserted:
    case Phase::copiedToClipboard:
    case Phase::error:
    case Phase::saved:
    case Phase::kept:
    case Phase::noSpeech: return state.text;
    case Phase::modeChanged: return modeName(state.mode) + " — " + modeDescription(state.mode);
    default: return {};
    }
}

std::string OverlayViewModel::bodyLine() const {
    auto text = bodyText();
    if (!text.empty()) return text;
    // Transcribing has no body text, so its fixed line is filled in here; other empty bodies
    // become one blank, never an empty string.
    return take_.state().phase == Phase::transcribing ? "Finalizing transcript…" : " ";
}

// statusText() dereferences startedAt_ on the strength of this check. The two parts can differ
// briefly: the take may already be listening while takeChanged() has not yet set the time.
bool OverlayViewModel::showsTrailingGroup() const { return displayedListening() && startedAt_.has_value(); }

std::string OverlayViewModel::noticeText(const OverlayListenNotice& notice, const std::string& educationCopy) {
    switch (notice.kind) {
    case OverlayListenNotice::Kind::stillThere:
        if (notice.level == 1) return "Still there?";
        if (notice.level == 2) return "Still there? Stopping soon.";
        // Levels other than 1 and 2 land here, 0 included.
        return "Stopping in 30 seconds.";
    case OverlayListenNotice::Kind::twoMinutesLeft: return "2 minutes left.";
    case OverlayListenNotice::Kind::bluetoothFallback: return "Bluetooth mic not responding — switched to built-in";
    case OverlayListenNotice::Kind::micFallback: return "Mic not responding — switched to built-in";
    case OverlayListenNotice::Kind::slowEngage: return educationCopy;
    }
    return {};
}

bool OverlayViewModel::statusIsElapsedTime() const { return !confirmDiscard_ && !take_.listenNotice(); }

std::string OverlayViewModel::statusText() const {
    if (!showsTrailingGroup()) return {};
    // The discard question outranks a notice, and a notice outranks the time.
    if (confirmDiscard_) return "Click again to discard";
    if (const auto notice = take_.listenNotice()) return noticeText(*notice, take_.educationCopy());
    return elapsed(*startedAt_, clock_.now());
}

std::string OverlayViewModel::elapsed(Date since, Date now) {
    // The difference is negative if the clock is set back, hence the floor of 0. Minutes are not
    // folded into hours: 65 s gives “1:05” and 3725 s gives “62:05”.
    const auto seconds = std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(now - since).count());
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
    return text;
}

void OverlayViewModel::discardTapped() {
    main_.assertOnSequence("OverlayViewModel::discardTapped");
    // Only a take longer than discardConfirmAfter asks first; a shorter one, or one without a
    // start time, is cancelled by the first click.
    const bool longTake = startedAt_ && clock_.now() - *startedAt_ > discardConfirmAfter;
    if (longTake && !confirmDiscard_) {
        confirmDiscard_ = true;
        cancelRevert();
        confirmRevert_ = clock_.schedule(confirmRevertDelay, std::nullopt, mainQueue_, [this] {
            confirmRevert_.reset();
            confirmDiscard_ = false;
            changed();
        });
        changed();
        return;
    }
    // The question is cleared and announced before the take is called, so notifications set off by
    // cancelDictation() meet the settled state.
    cancelRevert();
    confirmDiscard_ = false;
    changed();
    take_.cancelDictation(discardTrigger);
}

void OverlayViewModel::doneTapped() {
    main_.assertOnSequence("OverlayViewModel::doneTapped");
    cancelRevert();
    confirmDiscard_ = false;
    changed();
    take_.stop(doneTrigger);
}

void OverlayViewModel::cancelRevert() {
    if (confirmRevert_) confirmRevert_->cancel();
    confirmRevert_.reset();
}

void OverlayViewModel::takeChanged() {
    main_.assertOnSequence("OverlayViewModel::takeChanged");
    const bool preparing = take_.state().phase == Phase::preparing;
    // Preparing comes first, since it resets slowPreparing_, on which displayedListening()
    // depends. If the microphone engages after 0.3 s, the displayed state is listening throughout
    // and the time runs on from the start of preparing. If it engages after 1 s, the look has
    // changed at 0.4 s and the time starts anew.
    if (preparing != lastPreparing_) {
        lastPreparing_ = preparing;
        preparingKeyChanged(preparing);
    }
    const bool listening = displayedListening();
    if (listening != lastListening_) {
        lastListening_ = listening;
        displayedListeningChanged(listening);
    }
    changed();
}

// The preparing look waits 0.4 s: a microphone that engages sooner never shows it.
void OverlayViewModel::preparingKeyChanged(bool preparing) {
    if (preparingTask_) preparingTask_->cancel();
    preparingTask_.reset();
    slowPreparing_ = false;
    if (!preparing) return;
    preparingTask_ = clock_.schedule(preparingDelay, std::nullopt, mainQueue_, [this] {
        preparingTask_.reset();
        slowPreparing_ = true;
        // This calls takeChanged() rather than changed() because the displayed listening ends here
        // although the take's phase is the same, and its start time must be cleared.
        takeChanged();
    });
}

void OverlayViewModel::displayedListeningChanged(bool listening) {
    setStartedAt(listening ? std::optional<Date>(clock_.now()) : std::nullopt);
    // Both the start and the end of listening drop a pending question, so a confirmation asked in
    // one take does not carry over to the next.
    cancelRevert();
    confirmDiscard_ = false;
}

// The elapsed time is redrawn every second from the start.
void OverlayViewModel::setStartedAt(std::optional<Date> at) {
    startedAt_ = at;
    if (elapsedTick_) elapsedTick_->cancel();
    elapsedTick_.reset();
    // The tick only notifies; statusText() works out the time from startedAt_, so late ticks do
    // not add up to a wrong time.
    if (at) elapsedTick_ = clock_.schedule(std::chrono::seconds(1), std::chrono::seconds(1), mainQueue_, [this] { changed(); });
}

void OverlayViewModel::changed() {
    if (onChange_) onChange_();
}

} // namespace scrivet
