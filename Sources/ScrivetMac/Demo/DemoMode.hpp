#pragma once
// The "--demo" launch: seeds the store (in the emptied preview folder) with demonstration terms and
// history, then either shows the state SCRIVET_DEMO_STATE names or opens the dashboard and plays a
// short scripted take in the recording overlay, with a fake input level, so the screens can be shown
// without a microphone, an account or real data. The overlay follows the controller's published
// values, which the demo sets through its host.
//
// Thread safety: main thread only. The timers deliver to the main queue; destroying the demo cancels
// them, so nothing of it runs afterwards.

#include "ScrivetMac/Demo/DemoScript.hpp"
#include "ScrivetMac/Launch/IsolatedStore.hpp"

#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/SequenceChecker.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace scrivet {

class AppStore;
class MainQueue;

// What the demo drives of the application; the delegate implements it over the take controller and
// the dashboard.
class DemoHost {
public:
    virtual ~DemoHost() = default;
    // The controller's published state, listen notice and input level (0 to 1).
    virtual void setTakeState(const TakeState& state) = 0;
    virtual void setListenNotice(std::optional<ListenNotice> notice) = 0;
    virtual void setInputLevel(float level) = 0;
    // Lets the controller retire a slow-engage notice that the state just set displaced.
    virtual void retireEngageEducationIfDisplaced() = 0;
    // Opens the dashboard on the router's current page with no highlighted term (a second call
    // brings it forward).
    virtual void openDashboard() = 0;
};

// The demonstration data's writes, as a user's learning and finished takes would make them (the
// gallery's larger set uses them too).
namespace DemoData {
// Each term as a learned entry, created and last seen `now`, merged into the dictionary, which is then
// saved (a failed write is logged; the dictionary stays in memory).
void addLearnedTerms(AppStore& store, const std::vector<DemoScript::LearnedTerm>& terms, Date now);
// A finished dictation's row, cleaned by the language model on this device at `now`, put at the front
// of the history with a take's commit steps.
void addHistoryRow(AppStore& store, const DemoScript::HistoryText& text, std::optional<std::string> appName, Date now);
} // namespace DemoData

class DemoMode {
public:
    struct Dependencies {
        AppStore* store = nullptr;
        DemoHost* host = nullptr;
        Clock* clock = nullptr;
        MainQueue* mainQueue = nullptr;
        // The level's jitter, uniform in [-0.08, 0.08]; absent: a seeded random engine.
        std::function<double()> jitter;
    };

    explicit DemoMode(Dependencies dependencies);
    ~DemoMode();
    DemoMode(const DemoMode&) = delete;
    DemoMode& operator=(const DemoMode&) = delete;

    // Called once by launch: seeds the store, then follows the environment.
    void run(const ProcessEnvironment& environment);
    // The demonstration terms and history rows, as a user's edits and finished takes would add them.
    void seedStore();
    // Starts (or restarts) the fake input level, a tick every 0.05 s.
    void startDemoLevel();

    bool isLevelRunning() const { return levelTimer_ != nullptr; }
    bool isScriptRunning() const { return scriptTimer_ != nullptr; }

private:
    void showState(const TakeState& state);
    void playScriptedTake();
    void scriptTick();
    void levelTick();

    Dependencies deps_;
    SequenceChecker sequence_;
    double levelPhase_ = 0;
    std::size_t scriptStep_ = 0;
    // Declared last: destroyed first, so no firing outlives the members it reads.
    std::unique_ptr<Clock::Timer> levelTimer_;
    std::unique_ptr<Clock::Timer> scriptTimer_;
    std::unique_ptr<Clock::Timer> finishedScriptTimer_;
};

} // namespace scrivet
