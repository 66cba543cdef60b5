/*
 * Builds the fixed data for the gallery's overlay sheet and puts a controller into the state one
 * row describes. The rows carry complete take states, so the sheet can show these stages side by
 * side with no recording behind them. The level generator stands apart: it keeps a phase and a
 * random engine, and turns them into one microphone level per call.
 */
#include "ScrivetMac/Gallery/GalleryRows.hpp"

#include "ScrivetMac/Controller/DictationController.hpp"

#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>
#include <cmath>

namespace scrivet {

namespace GalleryRows {

namespace {

constexpr const char* partial = "let's ship the new dictation feature to Kubernetes";

GalleryRow row(std::string label, TakeState state, std::optional<ListenNotice> notice = std::nullopt) {
    return {Uuid::random(), std::move(label), std::move(state), std::move(notice)};
}

} // namespace

// The order counts: animatedRow is an index into this list, so a row put before "Listening" would
// send the moving level to another overlay.
std::vector<GalleryRow> rows() {
    return {
        row("Idle", TakeState::idle()),
        row("Listening", TakeState::listening(partial)),
        row("Idle prompt", TakeState::listening(""), ListenNotice{ListenNotice::StillThere{2}}),
        row("2 minutes left", TakeState::listening(partial), ListenNotice{ListenNotice::TwoMinutesLeft{}}),
        row("Transcribing", TakeState::transcribing()),
        row("Polishing", TakeState::cleaning("Let's ship the new dictation feature to")),
        row("Inserted", TakeState::inserted("Let's ship the new dictation feature to Kubernetes today.")),
        row("Copied", TakeState::copiedToClipboard("Let's ship the new dictation feature today.")),
        row("Cleanup style", TakeState::modeChanged(FormattingMode::structured)),
        row("Error", TakeState::error("Session expired \u2014 please sign in again")),
    };
}

void preset(DictationController& controller, const GalleryRow& row) {
    controller.state.set(row.state);
    controller.retireEngageEducationIfDisplaced();
    controller.listenNotice.set(row.notice);
}

std::vector<Chip> chips() {
    return {
        {"Learned \u2018Kubernetes\u2019", false},
        {"Added \u2018Maren\u2019 to dictionary", true},
    };
}

std::string shownLabel(const std::string& label) { return Text::uppercased(label); }

} // namespace GalleryRows

float GalleryLevel::level(double t, double r) {
    // With the jitter at its limits the sum lies between -0.05 and 1.05, so both bounds below are
    // needed. At t = 0 and r = 0 it is 0.5.
    const double value = (std::sin(3 * t) * 0.32 + 0.5) + std::sin(8.1 * t) * 0.16 + r;
    return static_cast<float>(value < 1 ? std::max(value, 0.06) : 1.0);
}

float GalleryLevel::next() {
    // The phase moves first, so the first call gives the level at 0.05, not at 0.
    phase_ += step;
    std::uniform_real_distribution<double> random(-jitter, jitter);
    return level(phase_, random(engine_));
}

} // namespace scrivet
