#pragma once
// One take of the history page: its text (or, for a durable take still being finished, what became of
// its saved recording), the raw transcript on request, a line of facts, and its actions: play, retry,
// show the original, process again, edit and teach, copy, delete.
//
// `historyRowLook` is the row's look from its inputs, its view state and the shared player, without
// Qt. `HistoryRow` keeps a row's view state across redraws and runs its actions; its timed notes
// ("Copied" 1.4 s, the learned terms 2.5 s, "Was: " 5 s) run on the clock and are never extended or
// cancelled by a second action. Work that comes back later holds the row weakly.
//
// Thread safety: main thread only.

#include "ScrivetMac/Dashboard/Pages/History/HistoryAudioPlayer.hpp"

#include "ScrivetCore/Store/HistoryItem.hpp"
#include "ScrivetCore/Support/Clock.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace scrivet {

class MainQueue;

// What the page gives a row.
struct HistoryRowInputs {
    HistoryItem item;
    std::optional<std::filesystem::path> audioURL; // the cached recording
    bool hasClip = false;                           // some recording of the take can be played
    bool canReprocess = false;                      // a process-again function was given
};

struct HistoryRowState {
    bool showOriginal = false;
    bool justCopied = false;
    bool isEditing = false;
    std::string draft;
    std::optional<std::string> learnedNote;
    bool isReprocessing = false;
    std::optional<std::string> reprocessedFrom;
    bool isFetchingAudio = false;
    bool operator==(const HistoryRowState&) const = default;
};

// A button of the row: shown, enabled, its symbol and help text.
struct HistoryRowButton {
    bool shown = false;
    bool enabled = true;
    bool busy = false; // a small spinner instead of the symbol
    std::string symbol;
    std::string text;
    std::string help;
    bool operator==(const HistoryRowButton&) const = default;
};

enum class HistoryRowBody { editor, durability, text };

struct HistoryRowLook {
    HistoryRowBody body = HistoryRowBody::text;
    std::string text;                               // the cleaned text (body text)
    std::string durabilityCaption, durabilitySymbol; // body durability
    std::optional<std::string> durabilityError;
    std::optional<std::string> learnedNote;
    std::optional<std::string> was;       // "Was: " line
    std::optional<std::string> original;  // the raw transcript shown
    HistoryRowButton play;
    std::string time;
    std::optional<std::string> destination; // "into <app>"
    std::optional<std::string> origin;
    std::string kind, kindSymbol;           // "pending" / "cleaned" / "raw"
    std::optional<std::string> clipNote;    // "audio sync pending"
    std::optional<std::string> length;
    HistoryRowButton retry, toggleOriginal, processAgain, edit, copy, remove;
    bool saveEnabled = false;               // the editor's Save
    // The playback controls, while the row's recording is loaded.
    bool showsControls = false;
    std::string elapsed, total;
    double sliderMaximum = 0.01;
    double sliderValue = 0;
    bool operator==(const HistoryRowLook&) const = default;
};

// A pending row: a durable take not yet completed.
bool isPending(const HistoryItem& item);

HistoryRowLook historyRowLook(const HistoryRowInputs& inputs, const HistoryRowState& state,
                              const HistoryPlayerState& player, Date now);

class HistoryRow : public std::enable_shared_from_this<HistoryRow> {
public:
    static constexpr Duration copiedFor = std::chrono::milliseconds(1400);
    static constexpr Duration learnedNoteFor = std::chrono::milliseconds(2500);
    static constexpr Duration wasLineFor = std::chrono::seconds(5);

    using ClipCompletion = std::function<void(std::optional<std::filesystem::path>)>;
    using ReprocessCompletion = std::function<void(std::optional<std::pair<std::string, std::string>>)>;
    // The row's actions from the page; an empty function is one the page lacks.
    struct Actions {
        std::function<void(const HistoryItem& item, ClipCompletion done)> ensureClip;
        std::function<std::vector<std::string>(const HistoryItem& item, const std::string& corrected)> saveEdit;
        std::function<void(const HistoryItem& item, ReprocessCompletion done)> reprocess;
        std::function<void(const HistoryItem& item)> remove;
        std::function<void(const HistoryItem& item)> retry;
        std::function<void(const std::string& text)> copyText;
    };

    struct Context {
        Clock& clock;
        MainQueue& mainQueue;
        HistoryAudioPlayer& player;
        Actions actions;
        std::function<void()> changed; // the row's state changed: redraw it
    };

    explicit HistoryRow(std::shared_ptr<const Context> context) : context_(std::move(context)) {}
    HistoryRow(const HistoryRow&) = delete;
    HistoryRow& operator=(const HistoryRow&) = delete;

    const HistoryRowState& state() const { return state_; }
    // The row's inputs as the page last gave them (the stored take).
    void update(HistoryRowInputs inputs) { inputs_ = std::move(inputs); }
    const HistoryRowInputs& inputs() const { return inputs_; }
    HistoryRowLook look(Date now) const {
        return historyRowLook(inputs_, state_, context_->player.current(), now);
    }

    // Pause or resume the loaded recording, play the cached one, or fetch one first.
    void play();
    void fetchThenPlay();
    void toggleOriginal();
    void beginEdit();
    void setDraft(std::string draft) { state_.draft = std::move(draft); }
    void cancelEdit();
    // Stores the trimmed draft unless it is empty or the text unchanged; notes the learned terms.
    void saveEdit();
    void runReprocess();
    void copy();
    void retry();
    // Stops the row's own playback first.
    void remove();
    // The slider: dragging, and where it is dragged to.
    void scrub(bool editing);
    void scrubTo(double seconds);

private:
    bool isActive() const;
    void changed();
    // Runs `then` on the main queue after `delay` of the clock, while the row lives.
    void after(Duration delay, std::function<void(HistoryRow&)> then);

    std::shared_ptr<const Context> context_;
    HistoryRowInputs inputs_;
    HistoryRowState state_;
    std::uint64_t nextTimer_ = 0;
    std::map<std::uint64_t, std::unique_ptr<Clock::Timer>> timers_;
};

} // namespace scrivet
