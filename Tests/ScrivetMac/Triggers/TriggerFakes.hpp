/*
 * Stands in for both partners of TakeTriggers, so a test can set what they answer and read what
 * they were told. Questions are answered from public fields and leave no entry, while commands are
 * written down. Both fakes can share one list, which keeps the order between controller and host
 * calls visible. The controller fake also moves its recording flag, so a series of toggles behaves
 * like real takes.
 */
#pragma once
// The controller and the application as the take triggers see them: every call is written, in
// order, into one shared list ("start focusedApp menu", "openSignInToDictate", ...), so a test reads
// what reached whom and in which order.

#include "ScrivetMac/Triggers/TakeTriggers.hpp"

#include <functional>
#include <string>
#include <vector>

namespace scrivet::test {

using CallList = std::vector<std::string>;

class FakeTriggerController final : public TriggerController {
public:
    explicit FakeTriggerController(CallList& calls) : calls_(calls) {}

    bool isRecording() const override { return recording; }
    ControllerTakeDestination takeDestination() const override { return destination; }
    bool hasCommandInputSink() const override { return commandInputSink; }

    // As the controller: a start while idle records, a stop or cancel ends the take.
    void start(const ControllerTakeDestination& d, std::string_view trigger) override {
        calls_.push_back("start " + std::string(d.logName()) + " " + std::string(trigger));
        // Runs after the entry is written but before the flag and destination change, so a test
        // sees the state in which the start arrived.
        if (onStart) onStart();
        // A start during a take is written down but does not redirect it: the first destination
        // stays. It also stays after a stop.
        if (!recording) destination = d;
        recording = true;
    }
    void stop(std::string_view trigger) override {
        calls_.push_back("stop " + std::string(trigger));
        recording = false;
    }
    void cancelDictation(std::string_view trigger, CaptureTakeOutcome outcome) override {
        // The outcome is part of the entry, so a cancel with the wrong outcome fails the
        // comparison.
        calls_.push_back("cancel " + std::string(trigger) + (outcome == CaptureTakeOutcome::cancelled ? " cancelled" : " other"));
        recording = false;
    }
    void flashMode(FormattingMode mode) override { calls_.push_back("flash " + std::string(toRaw(mode))); }

    void observeState(StateObserver o) override {
        observer = std::move(o);
        // Hands over the current pair at once, as the real controller's face does.
        observer(state, notice);
    }
    // Replaces both values, so leaving out the notice clears the earlier one. The recording flag
    // is not touched: publishing a listening state does not make isRecording() true.
    void publish(TakeState s, std::optional<ListenNotice> n = std::nullopt) {
        state = std::move(s);
        notice = std::move(n);
        if (observer) observer(state, notice);
    }

    bool recording = false;
    ControllerTakeDestination destination = ControllerTakeDestination::focusedApp();
    bool commandInputSink = false;
    std::function<void()> onStart;
    TakeState state = TakeState::idle();
    std::optional<ListenNotice> notice;
    StateObserver observer;

private:
    // A reference, so the list must outlive the fake. Emptying the list through std::exchange
    // keeps the same object, and later calls still land in it.
    CallList& calls_;
};

class FakeTriggerHost final : public TriggerHost {
public:
    explicit FakeTriggerHost(CallList& calls) : calls_(calls) {}

    bool isSignedIn() const override { return signedIn; }
    bool isOnboardingOpen() const override { return onboardingOpen; }
    void openSignInToDictate() override { calls_.push_back("openSignInToDictate"); }
    Settings settings() const override { return current; }
    FormattingMode cycleFormattingMode() override {
        calls_.push_back("cycleFormattingMode");
        return nextMode;
    }
    bool isSlatePanelVisible() const override { return slateVisible; }
    void orderOutSlate() override { calls_.push_back("orderOutSlate"); }
    // Writes the call only. The visible flag stays as the test set it, here and in
    // orderOutSlate().
    void openSlate(bool activate) override { calls_.push_back(activate ? "openSlate activate" : "openSlate"); }
    void beginSlateDictation(bool handsFree) override {
        calls_.push_back(handsFree ? "beginSlateDictation handsFree" : "beginSlateDictation hold");
    }
    void ensureLivePreviewPanel() override { calls_.push_back("ensureLivePreviewPanel"); }
    void showOverlay() override { calls_.push_back("showOverlay"); }
    void hideOverlay() override { calls_.push_back("hideOverlay"); }
    void hideCommandBarAtOnce() override { calls_.push_back("hideCommandBarAtOnce"); }
    void endCommandInputDictating() override { calls_.push_back("endCommandInputDictating"); }
    void refreshCommandBarVisibility() override { calls_.push_back("refreshCommandBarVisibility"); }

    bool signedIn = true;
    bool onboardingOpen = false;
    bool slateVisible = false;
    Settings current;
    // Returned by each cycle without moving on, so the flash that follows a cycle reads
    // "structured" unless a test changes it.
    FormattingMode nextMode = FormattingMode::structured;

private:
    CallList& calls_;
};

} // namespace scrivet::test
