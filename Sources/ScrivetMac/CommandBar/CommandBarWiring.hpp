#pragma once
// The application's side of the command bar: building the bar at launch (never in the gallery, demo
// and command-line launches) with its nine callbacks, the user's custom transforms following the
// transform store into the bar, when the bar is shown, the dictation started from the bar, adding the
// selection to the dictionary, and the selection flows the callbacks start.
//
// The bar's three panels and the selection locator come from a factory the application is given: the
// Qt windows in the application, fakes in tests. A factory that cannot make them leaves the bar
// unbuilt (said once in the log); every request then does nothing.
//
// Thread safety: main thread only. The transform store tells its observers on any thread; the new
// list reaches the bar through the main queue.

#include "ScrivetMac/CommandBar/BarControls.hpp"
#include "ScrivetMac/CommandBar/CommandBarPorts.hpp"
#include "ScrivetMac/CommandBar/SelectionTransformFlow.hpp"
#include "ScrivetMac/Dashboard/DashboardSection.hpp"

#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/SequenceChecker.hpp"
#include "ScrivetCore/Support/WeakFactory.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

class TransformStore;

// Makes the bar's windows. Each answer is none where this build has no such window.
class CommandBarPanels {
public:
    virtual ~CommandBarPanels() = default;
    virtual std::unique_ptr<CommandBarPanelPort> makeBar(CommandBarCallbacks callbacks) = 0;
    virtual std::unique_ptr<CommandInputPanelPort> makeInput() = 0;
    virtual std::unique_ptr<PolishPreviewPanelPort> makePreview() = 0;
    virtual std::unique_ptr<SelectionLocator> makeLocator() = 0;
};

// What the bar uses of the application beyond the flows.
class CommandBarHost : public SelectionFlowHost {
public:
    // The settings `showCommandBar` and `onboardingCompleted`.
    virtual bool showCommandBar() const = 0;
    virtual bool onboardingCompleted() const = 0;
    // Sets `showCommandBar` off and saves the settings (their change notice refreshes the bar).
    virtual void turnOffCommandBar() = 0;
    virtual bool isSlatePanelVisible() const = 0;
    virtual void orderOutSlate() = 0;
    virtual void openSlate(bool activate) = 0;
    virtual void openDashboard(DashboardSection section) = 0;
    // Adds the selection to the dictionary; the dictionary's own toasts tell the outcome.
    virtual void addToDictionary(const std::optional<std::string>& selection) = 0;
};

namespace CommandBarText {
inline constexpr std::string_view hiddenToast = "Command bar hidden — turn it back on in Settings";
inline constexpr std::string_view hiddenSymbol = "eye.slash";
inline constexpr std::string_view dictateTrigger = "command-bar";
} // namespace CommandBarText

class CommandBarWiring {
public:
    struct Dependencies {
        CommandBarHost& host;
        CommandTakeControl& takes;
        Workspace& workspace;
        std::shared_ptr<CommandBarPanels> panels; // none: no bar
        std::shared_ptr<TransformStore> transforms;
        RefineFunction refine;
        Clock& clock;
        MainQueue& mainQueue; // outlives the wiring
        std::shared_ptr<WorkQueue> worker;
    };
    explicit CommandBarWiring(Dependencies dependencies);
    // Stops following the transform store.
    ~CommandBarWiring();
    CommandBarWiring(const CommandBarWiring&) = delete;
    CommandBarWiring& operator=(const CommandBarWiring&) = delete;

    // Whether a launch with these arguments has a bar: not "--gallery", "--demo" or "--cli".
    static bool launchHasBar(const std::vector<std::string>& arguments);

    // Builds the bar once, wires it and shows or hides it.
    void setupCommandBar(const std::vector<std::string>& arguments);
    // Shown exactly when the setting is on, onboarding is completed and no take runs.
    void refreshCommandBarVisibility();
    // A take's overlay needs the screen: a shown bar goes without the fade.
    void hideCommandBarAtOnce();
    void endCommandInputDictating();
    void startDictationFromCommandBar();
    void addSelectionToDictionary();

    bool isBuilt() const { return bar_ != nullptr; }
    CommandBarPanelPort* bar() const { return bar_.get(); }
    // The selection flows; none while the bar is not built.
    SelectionTransformFlow* flow() const { return flow_.get(); }

private:
    CommandBarCallbacks makeCallbacks();
    void followTransforms();

    Dependencies deps_;
    Log log_{"com.scrivet.mac", "commandbar"};
    bool setUp_ = false;
    std::unique_ptr<CommandInputPanelPort> input_;
    std::unique_ptr<PolishPreviewPanelPort> preview_;
    std::unique_ptr<SelectionLocator> locator_;
    std::unique_ptr<SelectionTransformFlow> flow_;
    std::unique_ptr<CommandBarPanelPort> bar_;
    std::optional<std::size_t> transformsObserver_;
    SequenceChecker sequence_;
    // Last: the bar's callbacks and the transform lists reach the wiring through it.
    WeakFactory<CommandBarWiring> weak_;
};

} // namespace scrivet
