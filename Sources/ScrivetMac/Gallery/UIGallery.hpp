#pragma once
// The gallery's windows: each run operation opens one family of windows in its preset state over the
// demonstration data, brings them to the front and prints their X11 ids after the mode's delay
// (GalleryModes). The windows come from the application's own factories (dashboard, sign-in,
// onboarding) or the modules' (Slate, command bar, preview card, overlay, learned-term chip), so what
// they show is what the application shows. Everything the gallery makes lives until the process ends;
// closing a window ends nothing.
//
// Thread safety: main thread only. The line and level timers deliver to the main queue and stop with
// the gallery.

#include "ScrivetMac/Dashboard/DashboardRouter.hpp"
#include "ScrivetMac/Gallery/GalleryModes.hpp"
#include "ScrivetMac/Gallery/GalleryRows.hpp"
#include "ScrivetMac/Hotkey/KeyLabels.hpp"
#include "ScrivetMac/Onboarding/OnboardingWindows.hpp"
#include "ScrivetMac/Overlay/OverlayTake.hpp"

#include "ScrivetCore/Support/WeakFactory.hpp"
#include "ScrivetMac/Dashboard/Pages/PageInputs.hpp"

#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Date.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

class QWidget;

namespace scrivet {

class AccountCardActions;
class AppStore;
class Appearance;
class DashboardViewWindow;
class DictationController;
class MainQueue;
class SlateNotesStore;

class UIGallery {
public:
    struct Dependencies {
        AppStore& store;
        std::shared_ptr<SlateNotesStore> slate; // the process's, rooted in the preview folder
        // Where the empty Slate window's own folder goes ("ScrivetUIPreview-slate-empty").
        std::filesystem::path scratchParent;
        Clock& clock;
        MainQueue& mainQueue;
        const Appearance& appearance;
        KeyLabels::LayoutText layout;
        std::ostream& out; // the window-id lines
        // The application's dashboard window over `router`, its account card answering `account` and its
        // pages acting on `actions` (the gallery's own, inert).
        std::function<std::unique_ptr<DashboardViewWindow>(DashboardRouter& router, AccountCardActions& account,
                                                           DashboardPageActions actions)>
            makeDashboardWindow;
        OnboardingWindows::SignInWindowFactory makeSignInWindow;
        OnboardingWindows::OnboardingWindowFactory makeOnboardingWindow;
        // The practice take of the signed-in practice window; may be null.
        OnboardingPracticeTake* practice = nullptr;
        // A take controller over the demonstration stores (the application store and the account's
        // sessions) with nothing to record with, and the take as the overlay sees it over one.
        std::function<std::shared_ptr<DictationController>()> makeController;
        std::function<std::unique_ptr<OverlayTake>(std::shared_ptr<DictationController>)> overlayTake;
    };

    explicit UIGallery(Dependencies dependencies);
    ~UIGallery();
    UIGallery(const UIGallery&) = delete;
    UIGallery& operator=(const UIGallery&) = delete;

    // The operation of `mode`.
    void run(GalleryMode mode);

    void runDashboard();
    void runSlate();
    void runSignIn();
    void runOnboarding();
    void runCommandBar();
    void runPolishPreview();
    void runHUD();

    // The demonstration data of the application store (GallerySeed).
    static void seed(AppStore& store, Date now);

private:
    struct Opened;
    struct Held;
    // Shows `window` at `position` (none: centred) titled `title`, keeps its line key, and returns it.
    QWidget* open(QWidget& window, const std::string& title, std::optional<std::pair<int, int>> position,
                  std::string key);
    void printLinesAfter(GalleryMode mode);

    Dependencies deps_;
    std::vector<Opened> opened_;
    std::unique_ptr<Held> held_;
    std::unique_ptr<Clock::Timer> linesTimer_;
    std::unique_ptr<Clock::Timer> levelTimer_;
    // Last: work posted to the main queue does nothing once the gallery is gone.
    WeakFactory<UIGallery> weak_{this};
};

} // namespace scrivet
