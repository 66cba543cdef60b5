#pragma once
// The command bar's selection flows: a transform run from the bar (built-in or custom), a one-off
// instruction typed or dictated in the instruction card, and the preview card's actions (Replace,
// Copy, Redo, Follow up, Discard).
//
// Each run snapshots its target (the selected text, the active window and its process, the field's
// context, where the selection is on the desktop), numbers itself with a generation and shows its
// result only while no newer run and no dismissal of the preview has superseded it. Replace pastes only
// into the window the text came from; when that cannot be told (no process or no window known), the
// text goes to the clipboard instead.
//
// The instruction card takes the key focus (X11 gives it no other way to type), so before a selection
// read that follows the card, and before a Replace that finds one of our own windows in front, the
// target's window is asked back, and the flow waits (bounded) until the window manager has brought it.
//
// Thread safety: main thread only. The synthesized copy and the refinement wait on the worker queue
// and hand their answer back on the main queue through a weak handle; nothing runs once the flow is
// gone, and the refinements still waiting are cancelled.

#include "ScrivetMac/CommandBar/CommandBarPorts.hpp"

#include "Platform/Workspace/Workspace.hpp"

#include "ScrivetCore/Model/DestinationContext.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Concurrency.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/SequenceChecker.hpp"
#include "ScrivetCore/Support/WeakFactory.hpp"
#include "ScrivetCore/Transforms/SelectionTransform.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace scrivet {

class MainQueue;
class WorkQueue;

// The snapshot of a run's target.
struct BarSelection {
    std::string selection;                        // as read, not trimmed
    std::optional<std::int32_t> targetPid;        // the process the text belongs to
    std::optional<DestinationContext> context;    // only with context-aware formatting on
    std::optional<ScreenRect> anchor;             // where the selection is, for placing the cards
    std::optional<std::uint64_t> targetWindow;    // the window that was active with targetPid
    bool operator==(const BarSelection&) const = default;
};

// The take controller as the bar sees it.
class CommandTakeControl {
public:
    virtual ~CommandTakeControl() = default;
    virtual bool isIdle() const = 0;
    virtual bool isRecording() const = 0;
    // Starts a take into the focused application with this trigger.
    virtual void startFocusedAppTake(std::string_view trigger) = 0;
    virtual void stop(std::string_view trigger) = 0;
    // Cancels the running take with the outcome "cancelled".
    virtual void cancel(std::string_view trigger) = 0;
    // Where a command take's text goes instead of being inserted; an empty function clears it.
    virtual void setCommandInputSink(std::function<void(const std::string&)> sink) = 0;
    virtual bool hasCommandInputSink() const = 0;
    virtual void setCommandTake(bool command) = 0;
};

// What the flows use of the application and the desktop.
class SelectionFlowHost {
public:
    virtual ~SelectionFlowHost() = default;
    virtual bool isSignedIn() const = 0;
    virtual void openSignIn() = 0;
    // The setting `contextAwareFormatting`.
    virtual bool contextAwareFormatting() const = 0;
    // The focused field's context (DestinationContextReader::read).
    virtual std::optional<DestinationContext> readContext() = 0;
    virtual void showToast(const std::string& message, const std::string& symbol) = 0;
    // Clears the hold-to-talk key's claim on the next take.
    virtual void releaseHoldClaim() = 0;
    // This process, whose own cards may hold the key focus.
    virtual std::int32_t ownProcessID() const = 0;

    // The selection copied by a synthesized copy (TextInserter::copySelection). Runs on the worker.
    virtual std::optional<std::string> copySelection(std::uint64_t timeoutMs, const CancelToken& token) = 0;
    // The focused element's selected text in process `pid`, read through accessibility. Main thread.
    virtual std::optional<std::string> selectedText(std::int32_t pid) = 0;
    // Pastes over the selection (TextInserter::insert); true when the paste keys went out. Main thread.
    virtual bool insertByPaste(const std::string& text) = 0;
    // Leaves the text on the clipboard for the user to paste.
    virtual void copyToClipboard(const std::string& text) = 0;
};

// The refinement request: the text, the instruction, the transform's wire id and the context; the
// answer as received. Throws what fails the request. Runs on the worker.
using RefineFunction = std::function<std::string(const std::string& text, const std::optional<std::string>& instruction,
                                                 const std::string& transform,
                                                 const std::optional<DestinationContext>& context,
                                                 const CancelToken& token)>;

namespace SelectionFlowText {
inline constexpr std::string_view selectFirst = "Select text first";
inline constexpr std::string_view selectFirstSymbol = "text.cursor";
inline constexpr std::string_view failureSymbol = "exclamationmark.triangle";
inline constexpr std::string_view doneSymbol = "checkmark";
inline constexpr std::string_view copiedSymbol = "doc.on.clipboard";
inline constexpr std::string_view followUpFailed = "Couldn't revise — try again";
inline constexpr std::string_view inputTrigger = "command-input";
inline constexpr std::uint64_t copyTimeoutMs = 350;
// "Copied — press " and the paste chord's label.
std::string copied();
} // namespace SelectionFlowText

class SelectionTransformFlow {
public:
    struct Dependencies {
        SelectionFlowHost& host;
        CommandTakeControl& takes;
        Workspace& workspace;
        CommandInputPanelPort& input;
        PolishPreviewPanelPort& preview;
        SelectionLocator& locator;
        RefineFunction refine;
        Clock& clock;         // the wait for a window asked back
        MainQueue& mainQueue; // outlives the flow
        std::shared_ptr<WorkQueue> worker;
    };
    // A window asked back is looked at every 25 ms, for up to 0.2 s, before the flow gives up on it.
    static constexpr Duration focusLook = std::chrono::milliseconds(25);
    static constexpr int focusLooks = 8;

    explicit SelectionTransformFlow(Dependencies dependencies);
    ~SelectionTransformFlow();
    SelectionTransformFlow(const SelectionTransformFlow&) = delete;
    SelectionTransformFlow& operator=(const SelectionTransformFlow&) = delete;

    // The bar whose busy label guards and shows a run; none while the bar is not built.
    void setBar(CommandBarPanelPort* bar) { bar_ = bar; }

    // Runs a transform over the current selection, or over the given snapshot.
    void runBarTransform(const BarTransform& transform, std::optional<BarSelection> presnapped = std::nullopt);

    // The instruction card.
    void openCommandInput();
    void applyCommandInput();
    void cancelCommandInput();
    void toggleCommandMic();
    // The take ended without handing its text to the card: the card stops showing dictation.
    void endCommandInputDictating();
    // Copies the current selection on the worker; `done` hears it on the main thread (none when
    // nothing was copied), unless the flow is gone by then.
    void readSelection(std::function<void(std::optional<std::string>)> done);

    // The flows' state.
    int previewGen() const { return previewGen_; }
    const std::string& previewRefined() const { return previewRefined_; }
    bool followUpActive() const { return followUpActive_; }
    const std::optional<BarSelection>& commandSelection() const { return commandSelection_; }

private:
    struct Run {
        BarTransform transform;
        BarSelection target;
        int gen = 0;
    };
    using Answer = std::optional<std::string>;

    // Hands an answer from the worker to `done` on the main thread, while the flow lives.
    std::function<void(Answer)> replyOnMain(std::function<void(SelectionTransformFlow&, Answer)> done);
    // Runs `work` on the worker (what it throws is logged and counts as none); `done` hears its answer on
    // the main thread.
    void onWorker(std::string_view what, std::function<Answer(const CancelToken&)> work,
                  std::function<void(SelectionTransformFlow&, Answer)> done);
    // Sends a request on the worker; `done` runs on the main thread with the answer (none on a failure).
    void request(std::string text, std::optional<std::string> instruction, std::string transform,
                 std::optional<DestinationContext> context, std::function<void(SelectionTransformFlow&, Answer)> done);
    // Copies the selection on the worker; `done` runs on the main thread.
    void copyThenReply(std::function<void(SelectionTransformFlow&, Answer)> done);
    void setBusy(std::optional<std::string> label);
    void finishRun(const Run& run, Answer answer);
    // A callback of a card: runs `action` while the flow lives.
    std::function<void()> guarded(std::function<void(SelectionTransformFlow&)> action);
    void showSelectionPreview(const Run& run, const std::string& refined);
    // Opens the instruction card near `near`; its dictate toggle is toggleCommandMic.
    void showInput(std::optional<ScreenRect> near, std::string_view title, std::string_view placeholder,
                   std::function<void(SelectionTransformFlow&)> apply, std::function<void(SelectionTransformFlow&)> cancel);
    // The preview card's actions for the preview of `run`.
    void replace(const Run& run);
    void copy();
    void redo(const Run& run);
    void openFollowUpInput(const Run& run);
    // A Redo's or a Follow up's answer for the preview of generation `gen`: the card's new text, or
    // `failure` said; nothing once the preview was superseded.
    void revisePreview(int gen, Answer answer, const std::string& failure);
    void previewDismissed();
    void applySelectionRewrite(const std::string& text, const BarSelection& target, const BarTransform& transform);
    // Pastes over the selection in `sameWindow`, else leaves the text on the clipboard; says which.
    void finishRewrite(const std::string& text, bool sameWindow, const BarTransform& transform);
    // Asks the window back and calls `done` once it is in front (true), or once the window manager
    // refused or took longer than the bound (false). At once when it is in front already.
    void afterActivating(ActiveWindow target, std::function<void(SelectionTransformFlow&, bool active)> done);
    void lookAtFocus();
    void applyFollowUp(int gen, std::optional<DestinationContext> context);
    void cancelFollowUpInput();
    // Ends an instruction take still recording and forgets the sink.
    void endInstructionTake();
    // The instruction card's instruction, trimmed and cut; empty when nothing to send.
    std::string takeInstruction() const;
    void reread(const BarTransform& transform);
    void readAgain(const BarTransform& transform, std::optional<std::int32_t> pid, std::optional<std::uint64_t> window);
    void runReread(const BarTransform& transform, std::string text, std::optional<std::int32_t> pid,
                   std::optional<std::uint64_t> window, bool ax);
    // The window in front with its process.
    ActiveWindow frontWindow();
    std::optional<DestinationContext> contextIfAsked();

    Dependencies deps_;
    Log log_{"com.scrivet.mac", "commandbar"};
    CommandBarPanelPort* bar_ = nullptr;
    std::optional<BarSelection> commandSelection_;
    std::string previewRefined_;
    int previewGen_ = 0;
    bool followUpActive_ = false;
    CancelSource requests_;
    // The window asked back and what waits for it to come to the front.
    struct FocusWait {
        ActiveWindow target;
        std::function<void(SelectionTransformFlow&, bool)> done;
        int looks = 0;
    };
    std::optional<FocusWait> focusWait_;
    std::unique_ptr<Clock::Timer> focusTimer_;
    SequenceChecker sequence_;
    // Last: the replies and the cards' callbacks reach the flow through it.
    WeakFactory<SelectionTransformFlow> weak_;
};

} // namespace scrivet
