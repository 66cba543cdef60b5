// The status menu per state: the items and their order, the permission and sign-in items, the updater's
// gate, the chord labels in the titles and the style check marks; where "Finish setup…" leads.

#include "StatusMenuOutline.hpp"

#include "ScrivetCore/Store/Settings.hpp"

#include "Support/KeyboardLayouts.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace scrivet::testsupport {
namespace {

// Key codes to the letters they type, just for the letter keys used in these tests. Keys 49 and 96
// are absent, yet the titles below name them Space and F5.
const KeyLabels::LayoutText usLayout = layoutOf({{2, "d"}, {1, "s"}, {46, "m"}, {40, "k"}});

// The menu with the default shortcuts, the polished style and both permissions; `middle` is what
// stands between "Slate" and "Dashboard", `tail` what stands between "Restart setup…" and the quit item.
std::vector<std::string> menuWith(std::vector<std::string> middle, std::vector<std::string> tail = {"---"},
                                  const std::string& styleChecked = "polished") {
    // These entries start every expected menu. "Cleanup style" has no brackets because it only
    // opens its submenu and has no action of its own.
    std::vector<std::string> lines{"Start / stop dictation (Ctrl+Shift+D) [toggleDictation]",
                                   "Undo last dictation [undoLast]",
                                   "Cleanup style"};
    for (const char* style : {"clean", "polished", "structured"}) {
        std::string title = style;
        // The title is the raw value with its first letter raised, "clean" to "Clean". The
        // arithmetic holds for lower-case ASCII letters, which all three styles start with.
        title[0] = char(title[0] - 'a' + 'A');
        // Exactly one style is "on", the one named by styleChecked; the other two must read "off".
        lines.push_back("  " + title + " [selectMode " + style + (styleChecked == style ? " on]" : " off]"));
    }
    // The indented lines still belong to the style submenu; the Slate line is back at the top
    // level.
    lines.insert(lines.end(), {"  ---", "  Cycle style (Ctrl+Shift+M) [cycleMode]", "Slate (Alt+Super+S) [openSlateMenu]"});
    lines.insert(lines.end(), middle.begin(), middle.end());
    lines.insert(lines.end(), {"Dashboard [openDashboardMenu]", "Settings… [openSettingsMenu Ctrl+,]",
                               "Restart setup… [restartSetup]"});
    // The default tail is the lone separator before the quit item. With an updater its item comes
    // before that separator.
    lines.insert(lines.end(), tail.begin(), tail.end());
    lines.push_back("Quit Velmora [terminate Ctrl+Q]");
    return lines;
}

// One row of the table. setUp changes a default state, so a row names only what differs from it.
// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct MenuCase {
    const char* name;
    std::function<void(StatusMenuState&)> setUp;
    std::vector<std::string> expected;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in MenuCase's namespace.
// Without it a failure would print the row as raw bytes.
void PrintTo(const MenuCase& c, std::ostream* out) { *out << c.name; }

class StatusMenuPerState : public ::testing::TestWithParam<MenuCase> {};

TEST_P(StatusMenuPerState, HoldsTheItemsOfTheState) {
    StatusMenuState state;
    GetParam().setUp(state);
    // The whole outline is compared, so an extra, missing or misplaced item fails as well as a
    // wrong title.
    EXPECT_EQ(outline(buildStatusMenu(state, usLayout)), GetParam().expected);
}

// The default state is signed out with both permissions and the polished style. Either missing
// permission alone brings the same "Finish setup…" item, placed before the separator. With an
// empty address the title ends in a space and the bracket adds another, hence the two spaces in
// "Signed in:  [disabled]".
INSTANTIATE_TEST_SUITE_P(
    Menus, StatusMenuPerState,
    ::testing::Values(
        MenuCase{"signedOutAndReady", [](auto&) {}, menuWith({"---", "Sign in… [openSignInMenu]", "---"})},
        MenuCase{"codeSentStillOffersSignIn",
                 [](StatusMenuState& s) { s.phase = AuthPhaseCodeSent{"zoe@example.com"}; },
                 menuWith({"---", "Sign in… [openSignInMenu]", "---"})},
        MenuCase{"signedIn",
                 [](StatusMenuState& s) { s.phase = AuthPhaseSignedIn{"zoë.łódź@example.pl"}; },
                 menuWith({"---", "Signed in: zoë.łódź@example.pl [disabled]", "Sign out [signOut]", "---"})},
        MenuCase{"signedInWithoutAnAddressCanStillSignOut",
                 [](StatusMenuState& s) { s.phase = AuthPhaseSignedIn{""}; },
                 menuWith({"---", "Signed in:  [disabled]", "Sign out [signOut]", "---"})},
        MenuCase{"microphoneMissing", [](StatusMenuState& s) { s.microphoneAuthorized = false; },
                 menuWith({"Finish setup… [resumeSetup]", "---", "Sign in… [openSignInMenu]", "---"})},
        MenuCase{"accessibilityMissing", [](StatusMenuState& s) { s.accessibilityTrusted = false; },
                 menuWith({"Finish setup… [resumeSetup]", "---", "Sign in… [openSignInMenu]", "---"})},
        MenuCase{"updaterPresent", [](StatusMenuState& s) { s.updaterExists = true; },
                 menuWith({"---", "Sign in… [openSignInMenu]", "---"},
                          {"Check for Updates… [checkForUpdatesMenu]", "---"})},
        MenuCase{"styleCheckFollowsTheSetting", [](StatusMenuState& s) { s.formattingMode = FormattingMode::structured; },
                 menuWith({"---", "Sign in… [openSignInMenu]", "---"}, {"---"}, "structured")}),
    [](const auto& testParam) { return std::string(testParam.param.name); });

TEST(StatusMenu, TitlesCarryTheChordsOfTheSettingsInGlyphOrder) {
    Settings settings;
    // The flags are combined in another order than the title shows them: the label always reads
    // Ctrl, Alt, Shift, Super. Here command appears as Ctrl and option as Alt, as the
    // single-modifier chords below show.
    settings.toggleChord = {40, KeyChord::command | KeyChord::shift | KeyChord::option | KeyChord::control};
    settings.cycleChord = {49, KeyChord::option};
    // No modifiers: the title holds the bare key name, without a plus sign.
    settings.slateChord = {96, 0};
    settings.formattingMode = FormattingMode::clean;
    const auto state = StatusMenuState::from(settings, AuthPhaseSignedOut{}, true, true, false);
    const auto items = buildStatusMenu(state, usLayout);
    EXPECT_EQ(items[0].title, "Start / stop dictation (Ctrl+Alt+Shift+Super+K)");
    // Index 4 follows the three styles at 0 to 2 and the separator at 3. A new entry in the
    // submenu would shift it.
    EXPECT_EQ(items[2].submenu[4].title, "Cycle style (Alt+Space)");
    EXPECT_EQ(items[3].title, "Slate (F5)");
    EXPECT_TRUE(items[2].submenu[0].checked);
    // The current layout names the key in the menu too.
    settings.toggleChord = {2, KeyChord::command};
    // The same key 2 that types "d" in usLayout types "é" here, and the label raises it to "É", so
    // capitalising must work beyond ASCII.
    EXPECT_EQ(buildStatusMenu(StatusMenuState::from(settings, AuthPhaseSignedOut{}, true, true, false),
                              layoutOf({{2, "é"}}))[0].title,
              "Start / stop dictation (Ctrl+É)");
}

TEST(StatusMenu, StylesCarryTheirTipsAndOnlyTheyHaveCheckMarks) {
    const auto items = buildStatusMenu(StatusMenuState{}, usLayout);
    const auto& styles = items[2].submenu;
    EXPECT_EQ(styles[0].toolTip, "Lightly tidied — your exact words");
    EXPECT_EQ(styles[1].toolTip, "Grammar & flow polished — reads well, always prose");
    EXPECT_EQ(styles[2].toolTip, "Fully formatted — headings, lists, structure");
    std::vector<std::string> checkable;
    // A std::function with its type written out, because the lambda calls itself through this
    // variable; with auto it could not name itself in its own initializer.
    std::function<void(const std::vector<StatusMenuItem>&)> walk = [&](const auto& list) {
        for (const auto& item : list) {
            if (item.checkable) checkable.push_back(item.title);
            walk(item.submenu);
        }
    };
    walk(items);
    // The walk visits every level, so the exact list also shows that no item outside the three
    // styles can be checked, "Cycle style" included.
    EXPECT_EQ(checkable, (std::vector<std::string>{"Clean", "Polished", "Structured"}));
}

} // namespace
} // namespace scrivet::testsupport
