#pragma once
// The live preview of a take: while the user speaks, the raw text heard so far (from the on-device
// recognizer or the realtime stream) is shown, and now and then a short clean-up of it replaces the
// part of the raw text it was made from. One `LivePreviewController` per take debounces the raw text,
// runs at most one clean-up at a time (at most 30 per take, each of at least 3 words, none after a
// rate-limited answer) and publishes a `LivePreviewDisplay` through the `LivePreviewModel` the panel
// observes. Time, timers and the clean-up are injected, so the controller is driven by hand in tests.
//
// Thread safety: everything here belongs to the main thread; the clean-up's completion must be
// delivered there too.

#include "ScrivetCore/Pipeline/PipelineEvent.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/Observable.hpp"
#include "ScrivetCore/Support/SequenceChecker.hpp"
#include "ScrivetCore/Support/Uuid.hpp"
#include "ScrivetCore/Support/WeakFactory.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace scrivet {

class Clock;
class WorkQueue;

// What the preview panel shows: the cleaned prefix, then the raw text said after it.
struct LivePreviewDisplay {
    std::string cleaned;
    std::string rawTail;
    bool operator==(const LivePreviewDisplay&) const = default;
};

// The published preview; none hides the panel.
class LivePreviewModel {
public:
    Observable<std::optional<LivePreviewDisplay>> display{std::nullopt};
    // Publishes only a value that differs from the current one.
    void set(std::optional<LivePreviewDisplay> next) {
        if (display.value() != next) display.set(std::move(next));
    }
};

class LivePreviewController {
public:
    enum class Source { speech, soniox };
    enum class EndReason { stop, cancel, signOut, superseded, error, disabled };
    // The word the end line logs for a reason.
    static std::string_view toRaw(EndReason reason);

    using CancelAction = std::function<void()>;
    // Runs `action` on the main thread after `seconds`; the returned action cancels it.
    using Scheduler = std::function<CancelAction(double seconds, std::function<void()> action)>;
    // Starts the clean-up of a raw snapshot; `done` is called once on the main thread with its
    // result unless the returned action cancelled it first.
    using Cleanup = std::function<CancelAction(const std::string& snapshot,
                                               std::function<void(PreviewCleanupResult)> done)>;

    struct Options {
        Uuid token = Uuid::random();
        Cleanup cleanup; // absent: raw text only, nothing is ever launched
        Scheduler schedule;
        std::function<void(const std::optional<LivePreviewDisplay>&)> onDisplay;
        std::function<bool()> isEnabled; // absent: always enabled
        std::function<double()> now; // monotonic seconds
    };

    static constexpr double debounceSeconds = 0.5;
    static constexpr int maxLaunches = 30;
    static constexpr std::size_t minimumWords = 3;
    static constexpr double speechTakeoverSeconds = 2.0;
    static constexpr double cleanupDeadlineSeconds = 4.0;
    static constexpr int panelMaxCharacters = 180;

    static std::shared_ptr<LivePreviewController> make(Options options);
    LivePreviewController(const LivePreviewController&) = delete;
    LivePreviewController& operator=(const LivePreviewController&) = delete;

    const Uuid& token() const { return options_.token; }
    bool isEnded() const { return ended_; }

    // A new raw text from one of the sources.
    void update(const std::string& raw, Source source);
    // Ends the preview once: cancels the debounce and a running clean-up, hides the panel, logs the
    // counters. Every later call is ignored.
    void end(EndReason reason);

    // The display of a raw text and the last clean-up: the cleaned text only while its source is a
    // word-aligned prefix of the raw text; none for blank raw text.
    static std::optional<LivePreviewDisplay> display(std::string_view raw,
                                                     const std::optional<std::string>& cleanedSource,
                                                     const std::optional<std::string>& cleaned);
    // The display shortened from the front at word boundaries to `maxCharacters` characters (user-
    // perceived), an ellipsis marking the cut.
    static LivePreviewDisplay clipped(const LivePreviewDisplay& display, int maxCharacters);

    // Timers of `clock` delivered to `mainQueue`; both outlive the scheduler.
    static Scheduler mainQueueScheduler(Clock& clock, WorkQueue& mainQueue);

private:
    explicit LivePreviewController(Options options) : options_(std::move(options)) {}

    void debounceFired();
    void launchIfEligible();
    void complete(int id, const std::string& snapshot, const PreviewCleanupResult& result);
    void publish();
    bool enabled() const;
    // `text` without its first `atLeast` characters, and without the rest of a word the cut fell
    // into; spaces and tabs trimmed from both ends.
    static std::string dropWords(std::string_view text, std::size_t atLeast);

    struct InFlight {
        int id = 0;
        CancelAction cancel;
    };

    Options options_;
    std::string raw_;
    int revision_ = 0;
    int pausedRevision_ = -1;
    std::optional<double> lastSonioxUpdate_;
    bool speechTookOver_ = false;
    CancelAction cancelDebounce_;
    std::optional<InFlight> inFlight_;
    int nextLaunchID_ = 0;
    std::optional<std::string> lastSent_;
    std::optional<std::string> cleanedSource_;
    std::optional<std::string> cleaned_;
    bool rateLimited_ = false;
    bool ended_ = false;
    int launches_ = 0;
    int results_ = 0;
    int withheld_ = 0;
    int cancelled_ = 0;
    Log log_{"com.scrivet.mac", "preview"};
    const SequenceChecker mainChecker_; // the thread that made the preview
    WeakFactory<LivePreviewController> weak_{this};
};

} // namespace scrivet
