/*
 * Keeps one clock reading per step of a stopped take and turns them into a single log line of
 * durations. Each step is its own atomic slot and render reads the slots one by one, so a mark
 * that lands during rendering may show in only part of the line.
 */
#include "ScrivetMac/Controller/TakeStopSteps.hpp"

#include <cstdio>

namespace scrivet {

namespace {

using Step = TakeStopSteps::Step;

// The name of the span that ends at each step after the stop.
constexpr std::array<std::string_view, TakeStopSteps::stepCount> spanNames{
    "", "capture_ms", "start_ms", "seal_ms", "upload_ms", "recognition_ms", "cleanup_ms", "handoff_ms", "finish_ms",
    "paste_ms"};

std::string millis(std::optional<std::int64_t> nanos) {
    if (!nanos) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(*nanos) / 1e6);
    return text;
}

} // namespace

void TakeStopSteps::mark(Step step, std::uint64_t nanos) {
    std::uint64_t unmarked = 0;
    // The swap succeeds only from 0, so a second mark of the same step fails and leaves the first
    // time in place.
    ticks_[static_cast<std::size_t>(step)].compare_exchange_strong(unmarked, nanos, std::memory_order_acq_rel);
}

std::optional<std::uint64_t> TakeStopSteps::tick(Step step) const {
    const std::uint64_t value = ticks_[static_cast<std::size_t>(step)].load(std::memory_order_acquire);
    if (value == 0) return std::nullopt;
    return value;
}

std::string TakeStopSteps::render(std::string_view takeID) const {
    const auto span = [this](Step from, Step to) -> std::optional<std::int64_t> {
        const auto start = tick(from);
        const auto end = tick(to);
        // The order check has to precede the unsigned subtraction, which would wrap to a huge
        // value for an earlier end.
        if (!start || !end || *end < *start) return std::nullopt;
        return static_cast<std::int64_t>(*end - *start);
    };
    std::string line = "take steps take=" + std::string(takeID.empty() ? "-" : takeID);
    std::optional<std::size_t> previous = tick(Step::stopRequested) ? std::optional<std::size_t>(0) : std::nullopt;
    for (std::size_t index = 1; index < stepCount; ++index) {
        const auto step = static_cast<Step>(index);
        line += ' ';
        line += spanNames[index];
        line += '=';
        line += millis(previous ? span(static_cast<Step>(*previous), step) : std::nullopt);
        // An unmarked step is passed over and its time falls to the next marked one: runStarted at
        // 5 ms and uploadStarted at 9 ms, with nothing between, give seal_ms=- and upload_ms=4.0.
        if (tick(step)) previous = index;
    }
    const auto total = span(Step::stopRequested, Step::insertDispatched);
    const auto recognition = span(Step::uploadStarted, Step::transcriptReady);
    const auto cleanup = span(Step::transcriptReady, Step::cleanedTextReady);
    std::optional<std::int64_t> ours;
    // A missing clean-up span counts as 0: of 900 ms in total, 500 for recognition and 200 for
    // clean-up leave 200.
    if (total && recognition) ours = *total - *recognition - cleanup.value_or(0);
    line += " total_ms=" + millis(total) + " ours_ms=" + millis(ours);
    return line;
}

} // namespace scrivet
