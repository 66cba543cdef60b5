/*
 * Holds the preview card's state and decides what a click may do. Each setter drops an equal value
 * and otherwise stores the new one and calls onChange, so a listener hears only real changes and
 * finds the value already in place. A click goes through press, which asks isEnabled first and
 * then runs the matching callback.
 */
#include "ScrivetMac/CommandBar/PolishPreviewModel.hpp"

#include <algorithm>
#include <utility>

namespace scrivet {

void PolishPreviewModel::changed() {
    sequence_.assertOnSequence("PolishPreviewModel");
    if (onChange) onChange();
}

void PolishPreviewModel::setTitle(std::string title) {
    if (title_ == title) return;
    title_ = std::move(title);
    changed();
}

void PolishPreviewModel::setText(std::string text) {
    if (text_ == text) return;
    text_ = std::move(text);
    changed();
}

void PolishPreviewModel::setBusy(bool value) {
    if (busy_ == value) return;
    busy_ = value;
    changed();
}

void PolishPreviewModel::setCursor(std::optional<BarPoint> cursor) {
    if (cursor_ == cursor) return;
    cursor_ = cursor;
    changed();
}

// A measured 0 gives 22, 90 stays 90 and 350 gives 200.
double PolishPreviewModel::textAreaHeight(double measuredTextHeight) {
    return std::clamp(measuredTextHeight, minTextHeight, maxTextHeight);
}

bool PolishPreviewModel::isEnabled(PreviewAction action) const {
    return !busy_ || action == PreviewAction::discard || action == PreviewAction::close;
}

bool PolishPreviewModel::press(PreviewAction action, const PolishPreviewActions& actions) const {
    if (!isEnabled(action)) return false;
    const std::function<void()>* callback = nullptr;
    switch (action) {
    case PreviewAction::replace: callback = &actions.onReplace; break;
    case PreviewAction::copy: callback = &actions.onCopy; break;
    case PreviewAction::redo: callback = &actions.onRedo; break;
    case PreviewAction::followUp: callback = &actions.onFollowUp; break;
    case PreviewAction::discard:
    case PreviewAction::close: callback = &actions.onDiscard; break;
    }
    // Calling an empty std::function would throw, so an action without a callback counts as not
    // run.
    if (callback == nullptr || !*callback) return false;
    (*callback)();
    return true;
}

PreviewButtonLook PolishPreviewModel::look(PreviewButtonKind kind, bool hovered) {
    switch (kind) {
    case PreviewButtonKind::primary: return {hovered ? 1.0 : 0.92, 1.0, hovered ? 1.08 : 1.0};
    case PreviewButtonKind::secondary: return {hovered ? 0.20 : 0.10, 1.0, hovered ? 1.08 : 1.0};
    case PreviewButtonKind::icon: return {hovered ? 0.18 : 0.08, hovered ? 1.0 : 0.70, hovered ? 1.12 : 1.0};
    }
    // Reached only by a value outside the enum.
    return {};
}

} // namespace scrivet
