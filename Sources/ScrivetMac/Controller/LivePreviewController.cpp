/*
 * Turns a stream of raw transcripts into a preview that shows the newest text at once and swaps in
 * a clean-up of it later. Each accepted change in update() raises the revision, publishes and
 * restarts a pause timer. When the timer fires, the text may be sent to the clean-up, whose answer
 * returns through complete(), is published, and may lead to the next launch. Displays are computed
 * afresh from the current raw text and the last cleaned snapshot, so an answer that lags behind
 * the speech still fits. After end() the entry points do nothing.
 */
#include "ScrivetMac/Controller/LivePreviewController.hpp"

#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Text.hpp"
#include "ScrivetCore/Support/WhiteSpaceWords.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace scrivet {

namespace {

constexpr std::string_view ellipsis = "\u2026";

// Newlines are left out on purpose: dropWords() trims with this, so a line break at either end of
// the kept text survives.
bool isSpaceOrTab(char32_t c) { return Text::isWhiteSpace(c) && !Text::isNewline(c); }

bool isWhiteSpaceCharacter(std::string_view character) {
    const auto first = Text::firstCodePoint(character);
    return first && Text::isWhiteSpace(*first);
}

} // namespace

std::string_view LivePreviewController::toRaw(EndReason reason) {
    switch (reason) {
    case EndReason::stop: return "stop";
    case EndReason::cancel: return "cancel";
    case EndReason::signOut: return "sign_out";
    case EndReason::superseded: return "superseded";
    case EndReason::error: return "error";
    case EndReason::disabled: return "disabled";
    }
    // Reached only by a value outside the enumerators, which is logged as "error".
    return "error";
}

std::shared_ptr<LivePreviewController> LivePreviewController::make(Options options) {
    return std::shared_ptr<LivePreviewController>(new LivePreviewController(std::move(options)));
}

void LivePreviewController::update(const std::string& raw, Source source) {
    mainChecker_.assertOnSequence("LivePreviewController::update");
    if (ended_) return;
    if (!enabled()) {
        end(EndReason::disabled);
        return;
    }
    // Without an injected clock the time stays 0, so the gap below is 0 and speech can't take over
    // once the stream has delivered text.
    const double t = options_.now ? options_.now() : 0.0;
    if (source == Source::soniox) {
        // Nothing resets speechTookOver_, so after a takeover the stream is shut out for the rest
        // of the take and the two transcripts can't alternate on screen.
        if (raw.empty() || speechTookOver_) return;
        // Stamped before the duplicate check below, so a stream that repeats the same text still
        // counts as alive.
        lastSonioxUpdate_ = t;
    } else if (lastSonioxUpdate_) {
        // The streaming source leads; the recognizer takes over only once the stream went quiet.
        if (!speechTookOver_ && t - *lastSonioxUpdate_ < speechTakeoverSeconds) return;
        speechTookOver_ = true;
    }
    // A repeated text must not restart the debounce, or a source that keeps resending it would put
    // off the clean-up for as long as it does.
    if (raw == raw_) return;
    raw_ = raw;
    ++revision_;
    publish();

    if (!options_.cleanup || !options_.schedule) return;
    // The member is emptied before the old action runs, so one timer is never cancelled twice.
    if (cancelDebounce_) std::exchange(cancelDebounce_, nullptr)();
    cancelDebounce_ = options_.schedule(debounceSeconds, [weak = weak_.weak()] {
        if (auto* self = weak.get(); self && !self->ended_) self->debounceFired();
    });
}

void LivePreviewController::debounceFired() {
    if (!enabled()) {
        end(EndReason::disabled);
        return;
    }
    cancelDebounce_ = nullptr;
    // Marks this text as one the speaker paused on. It matches revision_ until the next change,
    // which is how complete() tells a pause it still owes a launch from text that has moved on.
    pausedRevision_ = revision_;
    launchIfEligible();
}

void LivePreviewController::launchIfEligible() {
    if (!options_.cleanup || inFlight_ || rateLimited_ || launches_ >= maxLaunches) return;
    // Text already sent is not sent again, even when its answer was withheld.
    if (lastSent_ && raw_ == *lastSent_) return;
    if (Text::whiteSpaceWordCount(raw_) < minimumWords) return;
    ++launches_;
    lastSent_ = raw_;
    const int id = ++nextLaunchID_;
    // Set before the clean-up starts, because one that answers at once calls complete(), which
    // drops any answer that matches no launch in flight.
    inFlight_ = InFlight{id, nullptr};
    const std::string snapshot = raw_;
    CancelAction cancel = options_.cleanup(snapshot, [weak = weak_.weak(), id, snapshot](PreviewCleanupResult result) {
        if (auto* self = weak.get()) self->complete(id, snapshot, result);
    });
    // A clean-up that answered at once has already completed this launch.
    if (inFlight_ && inFlight_->id == id) inFlight_->cancel = std::move(cancel);
}

void LivePreviewController::complete(int id, const std::string& snapshot, const PreviewCleanupResult& result) {
    // Drops answers that come after the end, a second time, or for another launch.
    if (ended_ || !inFlight_ || inFlight_->id != id) return;
    // Cleared first, since launchIfEligible() refuses while a launch is in flight.
    inFlight_.reset();
    if (const auto* cleaned = std::get_if<PreviewCleanupResult::Cleaned>(&result.value)) {
        // The snapshot is stored, not the current raw_, so display() can work out which words came
        // after it.
        cleanedSource_ = snapshot;
        cleaned_ = cleaned->text;
        ++results_;
    } else {
        // An earlier cleaned text stays in place and goes on being shown.
        ++withheld_;
        if (std::holds_alternative<PreviewCleanupResult::RateLimited>(result.value)) rateLimited_ = true;
    }
    publish();
    // A debounce that fired while this clean-up ran would otherwise be lost.
    if (pausedRevision_ == revision_) launchIfEligible();
}

void LivePreviewController::end(EndReason reason) {
    mainChecker_.assertOnSequence("LivePreviewController::end");
    if (ended_) return;
    // Set before any callback runs, so a call they make back into the controller returns at once.
    ended_ = true;
    if (cancelDebounce_) std::exchange(cancelDebounce_, nullptr)();
    if (inFlight_) {
        if (auto cancel = std::move(inFlight_->cancel)) cancel();
        ++cancelled_;
        inFlight_.reset();
    }
    if (options_.onDisplay) options_.onDisplay(std::nullopt);
    log_.notice("preview end " + Log::kv("reason", toRaw(reason)) + " " + Log::kv("launches", launches_) + " " +
                Log::kv("results", results_) + " " + Log::kv("withheld", withheld_) + " " +
                Log::kv("cancelled", cancelled_) + " " + Log::kv("rate_limited", rateLimited_ ? "true" : "false"));
}

bool LivePreviewController::enabled() const { return !options_.isEnabled || options_.isEnabled(); }

void LivePreviewController::publish() {
    if (options_.onDisplay) options_.onDisplay(display(raw_, cleanedSource_, cleaned_));
}

std::optional<LivePreviewDisplay> LivePreviewController::display(std::string_view raw,
                                                                 const std::optional<std::string>& cleanedSource,
                                                                 const std::optional<std::string>& cleaned) {
    std::string trimmedRaw = Text::trimmed(raw);
    if (trimmedRaw.empty()) return std::nullopt;
    if (cleanedSource && cleaned && !cleanedSource->empty() && Text::startsWith(raw, *cleanedSource)) {
        const std::string_view tail = raw.substr(cleanedSource->size());
        const auto tailFirst = Text::firstCodePoint(tail);
        const auto sourceLast = Text::lastCodePoint(*cleanedSource);
        // A cut inside a word (the recognizer extended the last word) does not reuse the clean-up.
        if (tail.empty() || (tailFirst && Text::isWhiteSpace(*tailFirst)) ||
            (sourceLast && Text::isWhiteSpace(*sourceLast)))
            return LivePreviewDisplay{*cleaned, Text::trimmed(tail)};
    }
    return LivePreviewDisplay{"", std::move(trimmedRaw)};
}

std::string LivePreviewController::dropWords(std::string_view text, std::size_t atLeast) {
    const auto characters = Text::graphemes(text);
    std::size_t kept = std::min(atLeast, characters.size());
    // Dropping 3 from "hello brave world" lands inside "hello", so the cut moves on to 5 and
    // "brave world" is left. The test on atLeast comes first because kept - 1 would wrap at 0.
    if (atLeast > 0 && kept < characters.size() && !isWhiteSpaceCharacter(characters[kept]) &&
        !isWhiteSpaceCharacter(characters[kept - 1])) {
        while (kept < characters.size() && !isWhiteSpaceCharacter(characters[kept])) ++kept;
    }
    // The graphemes are views into `text`, so the pointer difference is a byte offset.
    const std::size_t offset =
        kept < characters.size() ? static_cast<std::size_t>(characters[kept].data() - text.data()) : text.size();
    return Text::trimmed(text.substr(offset), isSpaceOrTab);
}

LivePreviewDisplay LivePreviewController::clipped(const LivePreviewDisplay& display, int maxCharacters) {
    const auto cleanedLength = static_cast<std::int64_t>(Text::graphemeCount(display.cleaned));
    const auto tailLength = static_cast<std::int64_t>(Text::graphemeCount(display.rawTail));
    const std::int64_t separator = cleanedLength > 0 && tailLength > 0 ? 1 : 0;
    const std::int64_t total = cleanedLength + separator + tailLength;
    if (total <= maxCharacters) return display;
    const std::int64_t excess = total - maxCharacters + 1; // one character for the ellipsis
    // With a limit of 180, 100 cleaned and 100 tail characters total 201, so 22 go from the
    // cleaned text: 1 + 78 + 1 + 100 = 180. With a limit of 120 and a tail of 150 the excess is
    // 132, so the cleaned text goes entirely and 31 more come off the tail.
    if (excess < cleanedLength + separator) {
        std::string cleaned = dropWords(display.cleaned, static_cast<std::size_t>(excess));
        if (!cleaned.empty()) return {std::string(ellipsis) + cleaned, display.rawTail};
        // The cut reached the end of the cleaned text, so the ellipsis moves to the tail.
        return {"", std::string(ellipsis) + display.rawTail};
    }
    const std::string tail = dropWords(display.rawTail, static_cast<std::size_t>(excess - (cleanedLength + separator)));
    return {"", std::string(ellipsis) + tail};
}

LivePreviewController::Scheduler LivePreviewController::mainQueueScheduler(Clock& clock, WorkQueue& mainQueue) {
    return [&clock, &mainQueue](double seconds, std::function<void()> action) {
        // A negative or non-finite delay becomes zero.
        const auto delay = std::chrono::duration_cast<Duration>(
            std::chrono::duration<double>(std::isfinite(seconds) ? std::max(0.0, seconds) : 0.0));
        // The cancel action keeps the timer alive; the clock and the queue it delivers to outlive the
        // scheduler.
        std::shared_ptr<Clock::Timer> timer = clock.schedule(delay, std::nullopt, mainQueue, std::move(action));
        return CancelAction([timer] { timer->cancel(); });
    };
}

} // namespace scrivet
