/*
 * Mirrors the take controller's published values in members and turns them into the overlay's own
 * types when a getter asks. The constructor copies the current values and then subscribes; each
 * later announcement overwrites one copy and, except for the input level, calls the registered
 * observers, which can then read the getters. Stop and discard run the other way, straight to the
 * controller.
 */
#include "ScrivetMac/Delegate/ControllerOverlayTake.hpp"

#include "ScrivetMac/Controller/DictationController.hpp"

#include "ScrivetCore/Audio/CaptureTelemetry.hpp"

#include <vector>

namespace scrivet {

using Phase = OverlayTakeState::Phase;

namespace {

// A take's ending that is no failure keeps its own look: none of them reads "Error".
Phase noticePhase(TakeState::Notice::Kind kind) {
    switch (kind) {
    case TakeState::Notice::Kind::saved: return Phase::saved;
    case TakeState::Notice::Kind::kept: return Phase::kept;
    case TakeState::Notice::Kind::noSpeech: return Phase::noSpeech;
    }
    // The switch has no default label, so a compiler that checks enum switches can point out a new
    // kind. Until such a kind gets a case, it shows as an error.
    return Phase::error;
}

} // namespace

// The copies are read through controller_ because the parameter has already been moved from. That
// works only while controller_ is declared before them, since members initialise in declaration
// order. The controller must not be null.
ControllerOverlayTake::ControllerOverlayTake(std::shared_ptr<DictationController> controller)
    : controller_(std::move(controller)), state_(controller_->state.value()), notice_(controller_->listenNotice.value()),
      level_(controller_->inputLevel.value()), preview_(controller_->livePreviewModel.display.value()) {
    // The new value comes from the callback's argument, as the controller's property still holds
    // the old one at this point. It is stored before changed() runs, so an observer that calls
    // state() already sees it.
    stateID_ = controller_->state.subscribe([this](const TakeState&, const TakeState& next) {
        state_ = next;
        changed();
    });
    noticeID_ = controller_->listenNotice.subscribe(
        [this](const std::optional<ListenNotice>&, const std::optional<ListenNotice>& next) {
            notice_ = next;
            changed();
        });
    // The level changes with every buffer of the microphone: the overlay reads it on its display frames,
    // so a change of it alone notifies nobody (each notice would repaint the overlay out of its frames).
    levelID_ = controller_->inputLevel.subscribe([this](float, float next) { level_ = next; });
    previewID_ = controller_->livePreviewModel.display.subscribe(
        [this](const std::optional<LivePreviewDisplay>&, const std::optional<LivePreviewDisplay>& next) {
            preview_ = next;
            changed();
        });
}

// The callbacks hold a bare `this`, and the controller is shared and may live on after this
// object. A subscription left behind would write into freed memory.
ControllerOverlayTake::~ControllerOverlayTake() {
    controller_->state.unsubscribe(stateID_);
    controller_->listenNotice.unsubscribe(noticeID_);
    controller_->inputLevel.unsubscribe(levelID_);
    controller_->livePreviewModel.display.unsubscribe(previewID_);
}

OverlayTakeState ControllerOverlayTake::overlayState(const TakeState& state) {
    // The lambda is compiled once for each alternative, and `if constexpr` drops the branches that
    // don't match, so value.partial need exist only in Listening. The last branch takes whatever
    // remains and needs a kind and a message. For example, a notice of kind kept with the message
    // "m" becomes {Phase::kept, "m"}.
    return std::visit(
        [](const auto& value) -> OverlayTakeState {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, TakeState::Idle>) return {Phase::idle, {}};
            else if constexpr (std::is_same_v<T, TakeState::Preparing>) return {Phase::preparing, {}};
            else if constexpr (std::is_same_v<T, TakeState::Listening>) return {Phase::listening, value.partial};
            else if constexpr (std::is_same_v<T, TakeState::Transcribing>) return {Phase::transcribing, {}};
            else if constexpr (std::is_same_v<T, TakeState::Cleaning>) return {Phase::cleaning, value.text};
            else if constexpr (std::is_same_v<T, TakeState::Inserted>) return {Phase::inserted, value.text};
            else if constexpr (std::is_same_v<T, TakeState::CopiedToClipboard>)
                return {Phase::copiedToClipboard, value.text};
            else if constexpr (std::is_same_v<T, TakeState::Error>) return {Phase::error, value.message};
            else if constexpr (std::is_same_v<T, TakeState::ModeChanged>) return {Phase::modeChanged, {}, value.mode};
            else return {noticePhase(value.kind), value.message};
        },
        state.value);
}

OverlayListenNotice ControllerOverlayTake::overlayNotice(const ListenNotice& notice) {
    using Kind = OverlayListenNotice::Kind;
    return std::visit(
        [](const auto& value) -> OverlayListenNotice {
            using T = std::decay_t<decltype(value)>;
            // Only StillThere carries a level; the others pass 0. The last branch reads no member,
            // so an alternative added later would compile and show as slowEngage until it gets its
            // own branch.
            if constexpr (std::is_same_v<T, ListenNotice::StillThere>) return {Kind::stillThere, value.level};
            else if constexpr (std::is_same_v<T, ListenNotice::TwoMinutesLeft>) return {Kind::twoMinutesLeft, 0};
            else if constexpr (std::is_same_v<T, ListenNotice::BluetoothFallback>) return {Kind::bluetoothFallback, 0};
            else if constexpr (std::is_same_v<T, ListenNotice::MicFallback>) return {Kind::micFallback, 0};
            else return {Kind::slowEngage, 0};
        },
        notice.value);
}

std::optional<OverlayListenNotice> ControllerOverlayTake::listenNotice() const {
    if (!notice_) return std::nullopt;
    return overlayNotice(*notice_);
}

std::optional<OverlayPreviewDisplay> ControllerOverlayTake::previewDisplay() const {
    if (!preview_) return std::nullopt;
    return OverlayPreviewDisplay{preview_->cleaned, preview_->rawTail};
}

OverlayPreviewDisplay ControllerOverlayTake::clipped(const OverlayPreviewDisplay& display,
                                                     std::size_t maxCharacters) const {
    // The controller's live preview does the cutting, so the text is converted to its type and
    // back. The limit is narrowed to int and has to fit in one.
    const auto cut = LivePreviewController::clipped({display.cleaned, display.rawTail}, static_cast<int>(maxCharacters));
    return {cut.cleaned, cut.rawTail};
}

void ControllerOverlayTake::stop(std::string_view trigger) { controller_->stop(trigger); }

void ControllerOverlayTake::cancelDictation(std::string_view trigger) {
    controller_->cancelDictation(trigger, CaptureTakeOutcome::cancelled);
}

std::size_t ControllerOverlayTake::observe(std::function<void()> changed) {
    // Ids count up from 1 and a freed one is not handed out again: after 1 leaves, the next
    // observer gets 2. A late unobserve(1) then removes nobody else.
    observers_.emplace(++lastID_, std::move(changed));
    return lastID_;
}

void ControllerOverlayTake::unobserve(std::size_t id) { observers_.erase(id); }

void ControllerOverlayTake::changed() {
    // An observer may leave (a panel closing) while it hears the change: it is not called afterwards.
    std::vector<std::size_t> ids;
    // The ids are collected first because an observer that erases its own entry would invalidate
    // an iterator over the map. An observer added during the round is first called at the next
    // change.
    ids.reserve(observers_.size());
    for (const auto& entry : observers_) ids.push_back(entry.first);
    for (const std::size_t id : ids) {
        const auto found = observers_.find(id);
        if (found == observers_.end()) continue;
        // Copied, so the function stays alive while it runs even if it removes its own entry.
        const auto observer = found->second;
        observer();
    }
}

} // namespace scrivet
