/*
 * Stands in for the surroundings of the command bar so that its flows can run without windows, an
 * application or a backend. Most fakes share one list of calls by reference and append a short
 * text for what they are asked, which lets a test check the order across panels, takes and host in
 * a single comparison. Answers come from public fields that a test sets beforehand. Callbacks
 * handed to a panel or the take fake are stored, and the test fires them to play the user or the
 * recorder. The call list must outlive the fakes that refer to it.
 */
#pragma once
// Fakes of what the command bar's flows and wiring drive: the three panels and the locator (each
// writing what it was asked into one call list) and the factory that makes them, the take controller,
// the application, and a refinement whose answers a test scripts and whose requests it reads back.

#include "ScrivetMac/CommandBar/CommandBarModel.hpp"
#include "ScrivetMac/CommandBar/CommandBarWiring.hpp"
#include "ScrivetMac/CommandBar/CommandInputModel.hpp"
#include "ScrivetMac/CommandBar/PolishPreviewModel.hpp"

#include "ScrivetCore/Support/Concurrency.hpp"

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace scrivet::commandbartest {

using Calls = std::vector<std::string>;

class FakeBarPanel final : public CommandBarPanelPort {
public:
    FakeBarPanel(Calls& calls, CommandBarCallbacks callbacks) : calls(calls), callbacks(std::move(callbacks)) {}
    CommandBarModel& model() override { return model_; }
    // Writes the busy label as it stands in the model at this moment, or \"rest\" without one, so
    // the model has to be updated before the refresh for the entry to show it.
    void refreshPill() override { calls.push_back("pill " + model_.busy().value_or("rest")); }
    // The comma operator binds weaker than the assignment: the flag is set first, then the entry
    // is added.
    void show() override { shown = true, calls.push_back("bar show"); }
    void hide() override { shown = false, calls.push_back("bar hide"); }
    // Has an entry of its own so that a test can tell an immediate hide from the ordinary one.
    void hideAtOnce() override { shown = false, calls.push_back("bar hide at once"); }
    bool isShown() const override { return shown; }

    Calls& calls;
    CommandBarCallbacks callbacks;
    bool shown = false;

private:
    CommandBarModel model_;
};

class FakeInputPanel final : public CommandInputPanelPort {
public:
    explicit FakeInputPanel(Calls& calls) : calls(calls) {}
    CommandInputModel& model() override { return model_; }
    void show(std::optional<ScreenRect> nearRect, std::string title, std::string placeholder,
              std::function<void()> apply, std::function<void()> cancel, std::function<void()> toggleMic) override {
        // Clears what an earlier opening left in the text and flags. The reset keeps the title, so
        // the title and placeholder are set after it.
        model_.reset();
        // Passed without a move because the call entry below still needs the title.
        model_.setTitle(title);
        model_.setPlaceholder(std::move(placeholder));
        near = nearRect;
        onApply = std::move(apply);
        onCancel = std::move(cancel);
        onToggleMic = std::move(toggleMic);
        shown = true;
        calls.push_back("input show " + title);
    }
    void dismiss() override {
        // Dismissing ends dictation but keeps the typed text and the stored callbacks, so a test
        // can still inspect them or fire them late.
        model_.setDictating(false);
        shown = false;
        calls.push_back("input dismiss");
    }
    bool isShown() const override { return shown; }

    Calls& calls;
    bool shown = false;
    std::optional<ScreenRect> near;
    std::function<void()> onApply;
    std::function<void()> onCancel;
    std::function<void()> onToggleMic;

private:
    CommandInputModel model_;
};

class FakePreviewPanel final : public PolishPreviewPanelPort {
public:
    explicit FakePreviewPanel(Calls& calls) : calls(calls) {}
    PolishPreviewModel& model() override { return model_; }
    void show(std::string title, std::string text, std::optional<ScreenRect> nearRect,
              PreviewCallbacks shownCallbacks) override {
        // Must come before the moves below, which leave title and text unspecified.
        calls.push_back("preview show " + title + ": " + text);
        model_.setTitle(std::move(title));
        model_.setText(std::move(text));
        model_.setBusy(false);
        near = nearRect;
        callbacks = std::move(shownCallbacks);
        // Gives frame() an answer once the preview has been shown; before the first show there is
        // none. The test may overwrite it to place the window elsewhere.
        window = ScreenRect{100, 500, 528, 180};
    }
    void setOnDismissed(std::function<void()> dismissed) override { onDismissed = std::move(dismissed); }
    void dismiss() override {
        calls.push_back("preview dismiss");
        // Runs on each dismissal, after the entry is written, so calls made by the callback come
        // later in the list. Without a callback only the entry remains.
        if (onDismissed) onDismissed();
    }
    // Delivers a new result into the open card: the text changes and the busy state ends, while
    // the title, callbacks and position stay as show() left them.
    void replaceText(std::string text) override {
        calls.push_back("preview text " + text);
        model_.setText(std::move(text));
        model_.setBusy(false);
    }
    std::optional<ScreenRect> frame() const override { return window; }

    Calls& calls;
    std::optional<ScreenRect> near;
    std::optional<ScreenRect> window;
    PreviewCallbacks callbacks;
    std::function<void()> onDismissed;

private:
    PolishPreviewModel model_;
};

class FakeLocator final : public SelectionLocator {
public:
    std::optional<ScreenRect> selectionScreenRect() override { return rect; }
    // Empty until a test sets it, which means that no selection rectangle was found.
    std::optional<ScreenRect> rect;
};

class FakeTakes final : public CommandTakeControl {
public:
    explicit FakeTakes(Calls& calls) : calls(calls) {}
    bool isIdle() const override { return idle; }
    bool isRecording() const override { return recording; }
    void startFocusedAppTake(std::string_view trigger) override {
        // The suffix appears only if setCommandTake(true) came before the start, so the entry also
        // proves that order.
        calls.push_back("take start " + std::string(trigger) + (commandTake ? " command" : ""));
        recording = true;
        idle = false;
    }
    // Only notes the request. The fake stays in the recording state until the test calls finish()
    // with a text, which leaves room to check what happens between stop and result.
    void stop(std::string_view trigger) override { calls.push_back("take stop " + std::string(trigger)); }
    // Returns to idle without delivering a text. The sink and the command flag stay as they were,
    // so a test can see whether the code under test clears them itself.
    void cancel(std::string_view trigger) override {
        calls.push_back("take cancel " + std::string(trigger));
        recording = false;
        idle = true;
    }
    void setCommandInputSink(std::function<void(const std::string&)> newSink) override { sink = std::move(newSink); }
    bool hasCommandInputSink() const override { return static_cast<bool>(sink); }
    void setCommandTake(bool command) override { commandTake = command; }

    // The take's text reaches the sink, as the controller hands it: the sink is taken off first.
    void finish(const std::string& text) {
        recording = false;
        idle = true;
        commandTake = false;
        // By the time the sink runs, the take is idle and hasCommandInputSink() is false, so the
        // callback may start another take or install a new sink without it being wiped afterwards.
        // Without a sink the text is dropped.
        if (auto taken = std::exchange(sink, nullptr)) taken(text);
    }

    Calls& calls;
    bool idle = true;
    bool recording = false;
    bool commandTake = false;
    std::function<void(const std::string&)> sink;
};

class FakeHost final : public CommandBarHost {
public:
    explicit FakeHost(Calls& calls) : calls(calls) {}

    bool isSignedIn() const override { return signedIn; }
    void openSignIn() override { calls.push_back("sign in"); }
    bool contextAwareFormatting() const override { return contextAware; }
    std::optional<DestinationContext> readContext() override { return context; }
    void showToast(const std::string& message, const std::string& symbol) override {
        calls.push_back("toast " + message + " [" + symbol + "]");
    }
    void releaseHoldClaim() override { calls.push_back("release hold"); }
    std::int32_t ownProcessID() const override { return ownPid; }
    std::optional<std::string> copySelection(std::uint64_t timeoutMs, const CancelToken&) override {
        // Timeouts go to a list of their own and not into the shared calls, so a test looks here
        // to learn whether and how often a copy was tried.
        copyTimeouts.push_back(timeoutMs);
        return copied;
    }
    std::optional<std::string> selectedText(std::int32_t pid) override {
        // Noted before the lookup, so a read that finds nothing is visible too.
        calls.push_back("ax read " + std::to_string(pid));
        const auto found = axSelections.find(pid);
        // A process without an entry has no readable selection, which differs from an entry
        // holding an empty text.
        return found == axSelections.end() ? std::nullopt : std::optional(found->second);
    }
    bool insertByPaste(const std::string& text) override {
        // The attempt is recorded even when pasteWorks makes it fail, so a test can see the failed
        // paste followed by whatever the flow does next.
        calls.push_back("paste " + text);
        return pasteWorks;
    }
    void copyToClipboard(const std::string& text) override { calls.push_back("clipboard " + text); }

    bool showCommandBar() const override { return showBar; }
    bool onboardingCompleted() const override { return onboarded; }
    void turnOffCommandBar() override {
        // Changes what showCommandBar() answers from now on, as a saved setting would, so code
        // that asks again sees the bar turned off.
        showBar = false;
        calls.push_back("settings saved showCommandBar=false");
    }
    bool isSlatePanelVisible() const override { return slateVisible; }
    void orderOutSlate() override { calls.push_back("slate order out"); }
    void openSlate(bool activate) override { calls.push_back(activate ? "slate open activate" : "slate open"); }
    void openDashboard(DashboardSection section) override { calls.push_back("dashboard " + std::string(toRaw(section))); }
    void addToDictionary(const std::optional<std::string>& selection) override {
        calls.push_back("dictionary " + selection.value_or("<none>"));
    }

    Calls& calls;
    bool signedIn = true;
    bool contextAware = false;
    std::optional<DestinationContext> context;
    std::int32_t ownPid = 900;
    std::optional<std::string> copied;
    std::vector<std::uint64_t> copyTimeouts;
    std::map<std::int32_t, std::string> axSelections;
    bool pasteWorks = true;
    bool showBar = true;
    bool onboarded = true;
    bool slateVisible = false;
};

// Makes fakes and keeps a pointer to each, for the test to drive; `windows` false: none at all.
class FakePanels final : public CommandBarPanels {
public:
    explicit FakePanels(Calls& calls) : calls(calls) {}
    std::unique_ptr<CommandBarPanelPort> makeBar(CommandBarCallbacks callbacks) override {
        // Counted before the check for windows, so made tells how many panels were asked for,
        // including those refused with null.
        ++made;
        if (!windows) return nullptr;
        auto panel = std::make_unique<FakeBarPanel>(calls, std::move(callbacks));
        // The caller gets the ownership; this plain pointer only lets the test reach the fake. A
        // second call replaces it with the newest panel.
        bar = panel.get();
        return panel;
    }
    std::unique_ptr<CommandInputPanelPort> makeInput() override {
        ++made;
        if (!windows) return nullptr;
        auto panel = std::make_unique<FakeInputPanel>(calls);
        input = panel.get();
        return panel;
    }
    std::unique_ptr<PolishPreviewPanelPort> makePreview() override {
        ++made;
        // Handed over without keeping a pointer: the preview, like the locator below, belongs to
        // the caller alone.
        return windows ? std::make_unique<FakePreviewPanel>(calls) : nullptr;
    }
    std::unique_ptr<SelectionLocator> makeLocator() override {
        ++made;
        return windows ? std::make_unique<FakeLocator>() : nullptr;
    }

    Calls& calls;
    bool windows = true;
    int made = 0;
    // Null until makeBar() has run with windows enabled, and usable only while the caller keeps
    // the panel it was given. The same holds for input.
    FakeBarPanel* bar = nullptr;
    FakeInputPanel* input = nullptr;
};

// One refinement request as the backend would receive it.
struct Request {
    std::string text;
    std::optional<std::string> instruction;
    std::string transform;
    std::optional<DestinationContext> context;
    // Lets a test compare a whole recorded request, context included, in one expectation.
    bool operator==(const Request&) const = default;
};

// Answers in the order scripted; none scripted, or a scripted none, fails the request.
class FakeRefiner {
public:
    RefineFunction function() {
        // Captures this, so the refiner has to outlive each function it gave out, and copies of
        // the function share one script and one record.
        return [this](const std::string& text, const std::optional<std::string>& instruction, const std::string& transform,
                      const std::optional<DestinationContext>& context, const CancelToken&) {
            // Recorded before an answer is looked for, so requests that fail are listed as well.
            requests.push_back({text, instruction, transform, context});
            if (answers.empty()) throw std::runtime_error("no answer scripted");
            auto answer = std::move(answers.front());
            // A scripted none is used up too. With the answers \"a\" and none, the first request
            // returns \"a\", the second throws as refused, and a third throws because nothing is
            // left.
            answers.pop_front();
            if (!answer) throw std::runtime_error("refused");
            return *answer;
        };
    }
    std::deque<std::optional<std::string>> answers;
    std::vector<Request> requests;
};

} // namespace scrivet::commandbartest
