/*
 * Fakes of the three interfaces the Slate's actions reach outward through. Their public fields
 * work both ways: a test sets some beforehand, such as signedIn or insertResult, and reads others
 * afterwards, such as the window's view or the refiner's requests. The host hands out the window
 * and the refiner, and both stay reachable through its fields. The call list belongs to the test
 * and has to outlive the window and the host, which hold references to it.
 */
#pragma once
// The application, the window and the refinement client as the Slate's actions see them: every call
// goes, in order, into the one list the trigger fakes write ("start slate slate-mic", "toast Inserted
// checkmark", ...), so a test reads what reached whom and in which order.

#include "ScrivetMac/Controller/PostTakeHooks.hpp"
#include "ScrivetMac/Triggers/TriggerFakes.hpp"
#include "ScrivetMac/Slate/SlateActions.hpp"

#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace scrivet::slatetest {

using test::CallList;

class FakeSlateWindow final : public SlateWindow {
public:
    FakeSlateWindow(CallList& calls, SlateView v) : view(std::move(v)), calls_(calls) {}
    bool isVisible() const override { return visible; }
    void present(bool activate) override {
        // The flag shows only in the entry's text; the host's active field stays as the test set
        // it.
        calls_.push_back(activate ? "present activate" : "present");
        visible = true;
    }
    void orderOut() override {
        calls_.push_back("orderOut");
        visible = false;
    }
    // Leaves no entry and does not touch visibility, so a test compares the view field instead.
    void replaceView(SlateView v) override { view = std::move(v); }
    void setDictating(bool d) override { dictating = d; }

    bool visible = false;
    bool dictating = false;
    SlateView view;

private:
    CallList& calls_;
};

class FakeRefiner final : public NoteRefiner {
public:
    std::string refine(const std::string& text, const std::optional<std::string>& instruction,
                       const std::optional<std::string>& transform, const std::optional<DestinationContext>& context,
                       const CancelToken&) override {
        // Recorded before the failure below, so a refused request is listed too. The text "again"
        // with an empty instruction and no transform gives "again |  | (none)"; a context would
        // add " | context".
        requests.push_back(text + " | " + instruction.value_or("(none)") + " | " + transform.value_or("(none)") +
                           (context ? " | context" : ""));
        if (fail) throw std::runtime_error("refine-note 503");
        return answer;
    }
    std::vector<std::string> requests;
    std::string answer = "Refined.";
    bool fail = false;
};

class FakeSlateHost final : public SlateHost {
public:
    explicit FakeSlateHost(CallList& calls) : calls_(calls) {}

    bool isSignedIn() const override { return signedIn; }
    bool isOnboardingOpen() const override { return onboardingOpen; }
    void openSignIn() override { calls_.push_back("openSignIn"); }
    void releaseHoldClaim() override { calls_.push_back("releaseHoldClaim"); }
    std::string slateHotkeyLabel() const override { return hotkeyLabel; }

    std::unique_ptr<SlateWindow> makeSlateWindow(SlateView view) override {
        calls_.push_back("makeWindow");
        auto made = std::make_unique<FakeSlateWindow>(calls_, std::move(view));
        // The caller owns the window. This pointer is good only while that owner keeps it, and it
        // moves on to the newest window when another is made.
        window = made.get();
        return made;
    }

    bool isApplicationActive() const override { return active; }
    std::optional<RunningApplication> frontmostApplication() const override { return frontmost; }
    std::int32_t ownProcessID() const override { return ownPID; }
    // Every application counts as running until its process ID is put into quit.
    bool isRunning(const RunningApplication& app) const override { return !quit.contains(app.pid); }
    void activateApplication(const RunningApplication& app) override {
        calls_.push_back("activate " + std::to_string(app.pid));
        // The attempt is listed either way; a refusal shows only in active staying true.
        if (!refuseActivation) active = false;
    }

    TextInserter::Result insertText(const std::string& text) override {
        calls_.push_back("insert " + text);
        return insertResult;
    }
    void copyToClipboard(const std::string& text) override { calls_.push_back("copy " + text); }
    void showToast(const std::string& message, const std::string& symbol) override {
        calls_.push_back("toast " + message + " " + symbol);
    }
    std::shared_ptr<NoteRefiner> makeRefiner() override {
        calls_.push_back("makeRefiner");
        // The same object each time, so a test can set its answer before the actions have asked
        // for it.
        return refiner;
    }

    bool signedIn = true;
    bool onboardingOpen = false;
    std::string hotkeyLabel = "⌃⇧S";
    // False means another application has the focus, in which case a note's text is inserted
    // without a switch first.
    bool active = false;
    bool refuseActivation = false; // the window manager keeps this application active
    std::optional<RunningApplication> frontmost;
    // A frontmost application with this process ID is the Slate's own and is not remembered as the
    // one to return to.
    std::int32_t ownPID = 100;
    std::set<std::int32_t> quit;
    TextInserter::Result insertResult = TextInserter::Result::insertedViaPaste;
    std::shared_ptr<FakeRefiner> refiner = std::make_shared<FakeRefiner>();
    // Null until the first window is made.
    FakeSlateWindow* window = nullptr;

private:
    CallList& calls_;
};

} // namespace scrivet::slatetest
