// The settings page's account and memory sections without Qt: the account row's texts from the
// profile and the e-mail (a table), the name saved once trimmed of spaces and tabs with a Return while
// it saves ignored, the memory editor's dirty, revert and adoption of the server's text (a table), its
// save with "Saved" ended on the manual clock and its failure line, and late answers dropped.

#include "ScrivetMac/Dashboard/Pages/Settings/SettingsAccount.hpp"

#include "ScrivetMac/Dashboard/DashboardActions.hpp"

#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include "SettingsFakes.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace scrivet {
namespace {

using namespace settingstest;

using namespace std::chrono_literals;

// Each case builds a fresh section and reads its texts before and after beginEdit. The name
// decides the avatar letter when there is one; a missing or empty name falls back to the e-mail,
// and with both empty the letter is "?".
TEST(AccountSection, TheRowFollowsTheProfileAndTheEmail) {
    struct Case {
        std::optional<UserProfile> profile;
        const char* email;
        const char* letter;
        const char* nameLine;
        const char* button;
        bool caption;
    };
    // The third case traces both rules: "  zoë   van  Dijk " loses its end spaces, its inner runs
    // shrink to one space, and the letter is Z although the e-mail starts with "a". Upper-casing
    // may lengthen a letter: ß gives "SS", so the letter is compared as text and not as one
    // character.
    const Case cases[] = {
        {std::nullopt, "ada@example.com", "A", "Add your name", "Add name", false},
        {UserProfile{"", "x"}, "", "?", "Add your name", "Add name", false},
        {UserProfile{"  zoë   van  Dijk ", ""}, "ada@example.com", "Z", "zoë van Dijk", "Edit", true},
        {UserProfile{"ßimon", ""}, "", "SS", "ßimon", "Edit", true},
        {UserProfile{"\u00e9lodie", ""}, "", "\u00c9", "\u00e9lodie", "Edit", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nameLine);
        AccountSection section{c.email, c.profile};
        EXPECT_EQ(section.avatarLetter(), c.letter);
        EXPECT_EQ(section.nameLine(), c.nameLine);
        EXPECT_EQ(section.editLabel(), c.button);
        EXPECT_EQ(section.showsCaption(), c.caption);
        section.beginEdit();
        EXPECT_EQ(section.draft, section.currentName()) << "the editor opens with the normalised name";
        // Editing hides the caption even in the three cases that showed it a moment before.
        EXPECT_FALSE(section.showsCaption());
    }
}


TEST(AccountFlow, TheNameGoesOnceTrimmedOfSpacesAndTabsAndAReturnWhileItSavesIsIgnored) {
    FakeSettingsActions actions;
    int redraws = 0;
    auto flow = AccountFlow::make(actions, "ada@example.com", std::nullopt, [&] { ++redraws; });
    flow->beginEdit();
    // Spaces and a tab trim to nothing, so the commit must stop before it reaches the action, and
    // canSave agrees with it.
    flow->editDraft(" \t ");
    flow->commit();
    EXPECT_TRUE(actions.names.empty()) << "a blank name is never saved";
    EXPECT_FALSE(flow->section().canSave());

    // Trimming here touches the ends alone: the three spaces inside "Ada   Lovelace" are sent as
    // typed, whereas the row's name line would show them as one.
    flow->editDraft("\t Ada   Lovelace  ");
    flow->commit();
    // The fake keeps the first answer uncalled, so the flow is still saving here; without the
    // guard a second name would be recorded.
    flow->commit(); // Return again while the save runs
    EXPECT_EQ(actions.names, (std::vector<std::string>{"Ada   Lovelace"})) << "inner runs reach the action";
    EXPECT_TRUE(flow->section().saving);
    // One answer ends both the saving state and the editor, which is why the next edit has to call
    // beginEdit again.
    actions.nameDone.front()();
    EXPECT_FALSE(flow->section().saving);
    EXPECT_FALSE(flow->section().editing);

    flow->beginEdit();
    flow->editDraft("Ada");
    flow->commit();
    // The fake still holds the second save's answer, so that callback outlives the flow and must
    // cope with its section being gone.
    flow.reset();
    actions.nameDone.back()(); // the section went: nothing to touch
    EXPECT_EQ(actions.names.size(), 2u);
}

TEST(MemorySection, DirtyRevertAndAdoptingTheServersText) {
    struct Case {
        const char* name;
        const char* server;
        const char* draft;
        const char* incoming;
        bool dirtyBefore;
        const char* draftAfter;
    };
    // adopt replaces the draft when it is not dirty or is empty, and otherwise keeps it. The
    // second case is dirty, yet takes the new text because its draft is empty; the third has extra
    // white space at its ends alone, so it counts as untouched and is replaced.
    const Case cases[] = {
        {"an unsaved edit is kept", "Name: Ada", "Name: Ada\nWorks at Fernhill", "Name: Ada L.", true,
         "Name: Ada\nWorks at Fernhill"},
        {"an emptied edit takes the new text", "Name: Ada", "", "Name: Ada L.", true, "Name: Ada L."},
        {"white space at the ends is no edit", "Name: Ada", "\n  Name: Ada \n", "Name: Ada L.", false, "Name: Ada L."},
        {"an untouched editor follows", "Name: Ada", "Name: Ada", "", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemorySection section;
        section.adopt(c.server);
        EXPECT_EQ(section.draft, c.server);
        section.draft = c.draft;
        EXPECT_EQ(section.dirty(), c.dirtyBefore);
        section.adopt(c.incoming);
        EXPECT_EQ(section.draft, c.draftAfter);
        // Reverting gives the incoming text in the first case too, where the draft was kept: adopt
        // has to remember the server's text even when it leaves the editor alone.
        section.revert();
        EXPECT_EQ(section.draft, c.incoming);
        EXPECT_FALSE(section.dirty());
    }
}

// The flow is declared last because its initialiser uses the members above it, and members are
// built in declaration order and destroyed in reverse. Its redraw callback holds this, so a world
// has to stay where it was built.
struct MemoryWorld {
    FakeSettingsActions actions;
    ManualClock clock;
    RunLoop mainQueue;
    int redraws = 0;
    std::shared_ptr<MemoryFlow> flow =
        MemoryFlow::make(actions, clock, mainQueue, UserProfile{"Ada", "Name: Ada"}, [this] { ++redraws; });
    void advance(Duration by) {
        // The clock moves before the queue runs, so that work which falls due by the move and
        // lands on the queue is done before the caller checks the status.
        clock.advance(by);
        mainQueue.runUntilIdle();
    }
};

TEST(MemoryFlow, ASaveShowsSavedForItsTimeAndAFailureUntilTheNextSave) {
    MemoryWorld world;
    auto& flow = *world.flow;
    flow.commit();
    EXPECT_TRUE(world.actions.memories.empty()) << "nothing to save while not dirty";
    // The final newline is there on purpose: white space at the ends is ignored when judging
    // dirty, but the save must still send it.
    flow.editDraft("Name: Ada\nWorks at Fernhill Analytics\n");
    flow.commit();
    flow.commit();
    EXPECT_EQ(world.actions.memories, (std::vector<std::string>{"Name: Ada\nWorks at Fernhill Analytics\n"}))
        << "the text as typed, once";
    // The second commit was ignored while this answer was pending. The failure ends the save,
    // which lets the same draft be sent again as the second entry.
    world.actions.memoryDone[0](false);
    EXPECT_EQ(flow.section().status(), "Couldn't save — check your connection");
    EXPECT_EQ(flow.section().draft, "Name: Ada\nWorks at Fernhill Analytics\n") << "the text stays for another try";

    flow.commit();
    EXPECT_EQ(flow.section().status(), std::nullopt) << "the next save clears the failure at once";
    world.actions.memoryDone[1](true);
    // The profile comes back without the final newline, and the editor is still clean because the
    // ends are ignored in the comparison.
    flow.profileChanged(UserProfile{"Ada", "Name: Ada\nWorks at Fernhill Analytics"});
    EXPECT_EQ(flow.section().status(), "Saved");
    EXPECT_FALSE(flow.section().dirty());
    // "Saved" lasts 1600 ms on the manual clock: still shown at 1599, gone at exactly 1600.
    world.advance(1599ms);
    EXPECT_EQ(flow.section().status(), "Saved");
    world.advance(1ms);
    EXPECT_EQ(flow.section().status(), std::nullopt);
}

TEST(MemoryFlow, AnAnswerAfterTheSectionWentIsDropped) {
    MemoryWorld world;
    world.flow->editDraft("Works at Fernhill");
    world.flow->commit();
    world.flow.reset();
    world.actions.memoryDone[0](true);
    // Two seconds is longer than the 1600 ms of "Saved", so a timer wrongly started by the late
    // answer would have redrawn by now and raised the count above 2.
    world.advance(2s);
    EXPECT_EQ(world.redraws, 2) << "the edit and the save, nothing after";
}

} // namespace
} // namespace scrivet
