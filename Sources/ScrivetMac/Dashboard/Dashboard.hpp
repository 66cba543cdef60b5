#pragma once
// The dashboard window's opening rules: the one window of the process, built at the first opening
// that passes the sign-in gate and kept afterwards (closing only hides it), the router's page and
// highlighted term, and the name prompt checked after every opening.
//
// Thread safety: main thread only.

#include "ScrivetCore/AccountData/DashboardValues.hpp"
#include "ScrivetCore/Support/RawValue.hpp"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace scrivet {

class DashboardActions;

// The dashboard's pages.
enum class DashboardSection { overview, slate, dictionary, vocabulary, history, settings };
std::string_view toRaw(DashboardSection section);
template <> std::optional<DashboardSection> fromRaw<DashboardSection>(std::string_view raw);

// Every section in the order of the sidebar's rows.
inline constexpr std::array<DashboardSection, 6> allDashboardSections{
    DashboardSection::overview, DashboardSection::slate,   DashboardSection::dictionary,
    DashboardSection::vocabulary, DashboardSection::history, DashboardSection::settings};
// The sidebar row's text, also the page's title ("Elevate" for the vocabulary section).
std::string_view label(DashboardSection section);
// The symbol name of the sidebar row's icon.
std::string_view icon(DashboardSection section);

// Which page the dashboard shows, the dictionary term it points out, and the account whose
// fix-suggestion card is open (kept equal to the sync engine's owner by the sync session). Built once
// for the process; closing the window keeps its values. The dictionary page clears `highlightTerm`
// once it has shown the term; nothing else clears it but the next opening.
struct DashboardRouter {
    DashboardSection section = DashboardSection::overview;
    std::optional<std::string> highlightTerm;
    std::optional<DictionaryFixOwner> fixSuggestionOwner;
    // Called after every change the opening makes and after the owner changes, so a shown page follows.
    std::function<void()> onChange;

    // Takes the sync engine's owner; a different one is announced through `onChange`.
    void setFixSuggestionOwner(std::optional<DictionaryFixOwner> owner) {
        if (owner == fixSuggestionOwner) return;
        fixSuggestionOwner = std::move(owner);
        if (onChange) onChange();
    }
};

// The window that hosts the dashboard's view. Made once; hiding keeps it (and its view) for the next
// opening.
class DashboardWindow {
public:
    virtual ~DashboardWindow() = default;
    // Brings the application forward, ignoring other applications, and the window to the front as the
    // key window.
    virtual void present() = 0;
    // Orders the window out.
    virtual void close() = 0;
};

// What opening the dashboard uses of the application.
class DashboardHost {
public:
    virtual ~DashboardHost() = default;
    virtual bool isSignedIn() const = 0;
    virtual void openSignIn() = 0;
    virtual void presentNamePromptIfNeeded() = 0;
};

class Dashboard {
public:
    // Builds the window over the router and the actions: the frame saved under "ScrivetDashboard", else
    // 1040 × 680 centred.
    using WindowFactory = std::function<std::unique_ptr<DashboardWindow>(DashboardRouter&, const DashboardActions&)>;

    // `demoLaunch`: the process was started with "--demo", which opens the dashboard without a session.
    // The host must outlive the dashboard; the actions are handed to the window when it is built.
    Dashboard(DashboardHost& host, std::shared_ptr<const DashboardActions> actions, WindowFactory makeWindow,
              bool demoLaunch);

    // Signed out (and no demo launch): sign-in opens and the router stays as it was. Otherwise a given
    // section becomes the router's (none keeps the page), the term replaces the highlight (none clears
    // it), the window is built when there is none, brought forward, and the name prompt is checked.
    void openDashboard(std::optional<DashboardSection> section, std::optional<std::string> highlightTerm);
    // Orders the window out when there is one; it stays for the next opening.
    void closeWindow();

    bool hasWindow() const { return window_ != nullptr; }
    DashboardRouter& router() { return router_; }
    const DashboardRouter& router() const { return router_; }

    // The command-line argument of a demo launch.
    static constexpr std::string_view demoArgument = "--demo";
    // The name the window's frame is saved under.
    static constexpr std::string_view frameName = "ScrivetDashboard";

private:
    DashboardHost& host_;
    std::shared_ptr<const DashboardActions> actions_;
    WindowFactory makeWindow_;
    bool demoLaunch_;
    DashboardRouter router_;
    std::unique_ptr<DashboardWindow> window_;
};

} // namespace scrivet
