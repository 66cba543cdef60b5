// The remembered facts without Qt: each row's look (glyph and tooltip per status, Confirm for a
// proposed fact, the unconfirmed-spelling label), the state table over the editor, the delete question
// and busy, the changes one at a time, an edit that fails keeping its editor and wording, an add that
// tells "not stored" from "stored, not refreshed" and clears its draft once stored, and answers after
// the section went dropped.

#include "ScrivetMac/Dashboard/Pages/Settings/MemoryFactsSection.hpp"

#include "SettingsFakes.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace scrivet {
namespace {

using namespace settingstest;


// Drives the remembered-facts section and the flow around it, with fakes in place of the store and
// the screen. The first test reads rows straight off a section value. The others go through the
// flow, which holds the section, passes changes to the fake actions and asks for redraws. A change
// that is sent leaves a line in `calls` and a callback in `answers` or `addAnswers`. The flow
// stays busy until the test calls that callback, so a test can look at the state between sending
// and answering.
TEST(MemoryFactsSection, RowsShowTheirStatusAsTheCorePresentsIt) {
    MemoryFactsSection section;
    section.facts = sampleFacts();
    const auto groups = section.groups();
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].title, "ADDED OR CONFIRMED BY YOU");
    EXPECT_EQ(groups[1].title, "LEARNED FROM YOUR DICTATIONS");
    EXPECT_EQ(groups[2].title, "STILL CONFIRMING — NOT USED YET");
    const auto& pinned = groups[0].rows[0];
    ASSERT_TRUE(pinned.glyph.has_value());
    EXPECT_EQ(pinned.glyph->symbol, "pin.fill");
    EXPECT_EQ(pinned.glyph->tooltip, "Pinned — you added or confirmed this; Velmora will never rewrite it.");
    EXPECT_FALSE(pinned.confirm);
    const auto& verified5 = groups[1].rows[0];
    EXPECT_EQ(verified5.id, "a1");
    EXPECT_EQ(verified5.glyph->tooltip, "Verified 5 times against your dictations");
    EXPECT_EQ(groups[1].rows[1].glyph->tooltip, "Verified against your dictations");
    // The doubt about the spelling is reported by a flag of its own and does not appear in the
    // row's text.
    const auto& proposed = groups[2].rows[0];
    EXPECT_FALSE(proposed.glyph.has_value());
    EXPECT_TRUE(proposed.confirm);
    EXPECT_EQ(proposed.text, "Manager is Tomasz Wójcik");
    EXPECT_TRUE(proposed.spellingUnconfirmed);
    // Without facts there are no groups at all, rather than three empty headings.
    EXPECT_TRUE(MemoryFactsSection{}.groups().empty());
}


// The order of the members matters: the flow's initialiser uses `actions` and a callback over
// `redraws`, so both must be built before it and outlive it. The callback captures `this`, so a
// world must stay where it was made.
struct FactsWorld {
    FakeFactActions actions;
    int redraws = 0;
    std::shared_ptr<FactsFlow> flow = FactsFlow::make(actions, sampleFacts(), [this] { ++redraws; });
    const MemoryFactsSection& section() const { return flow->section(); }
    // Builds the rows anew from the section's present state, so a look fetched before a change
    // does not follow it; fetch it again after each step.
    FactRowLook row(const std::string& id) const {
        for (const auto& group : section().groups())
            for (const auto& r : group.rows)
                if (r.id == id) return r;
        // An id that no row carries gives a default look, not a test failure.
        return {};
    }
};

TEST(FactsFlow, TheStateTableOverEditorDeleteQuestionAndBusy) {
    FactsWorld world;
    auto& flow = *world.flow;
    flow.askDelete("a1");
    EXPECT_TRUE(world.row("a1").asksDelete);
    flow.askDelete("a2");
    EXPECT_FALSE(world.row("a1").asksDelete) << "the question moves to the other row";
    EXPECT_TRUE(world.row("a2").asksDelete);
    flow.openEditor("q1");
    EXPECT_FALSE(world.row("a2").asksDelete) << "opening an editor ends the question";
    EXPECT_TRUE(world.row("q1").editing);
    EXPECT_EQ(world.section().editDraft, "Manager is Tomasz Wójcik") << "the editor starts from the cleaned wording";
    EXPECT_EQ(world.section().editorHint(), "Saving confirms this fact — Velmora will rely on your wording.");

    // The pin's answer is held back until `answers[0]` is called below, which keeps the flow busy
    // through the steps between.
    flow.pin("q1");
    EXPECT_TRUE(world.section().busy);
    EXPECT_FALSE(world.section().canSaveEdit()) << "Save waits while a change runs";
    flow.pin("q1");
    flow.remove("a1");
    flow.add();
    EXPECT_EQ(world.actions.calls, (std::vector<std::string>{"pin q1"})) << "one change at a time";
    flow.askDelete("a1");
    EXPECT_TRUE(world.row("a1").asksDelete) << "the trash stays live while busy";
    world.actions.answers[0](true);
    EXPECT_FALSE(world.section().busy);

    // The question closes as soon as the delete is sent, before any answer to it.
    flow.remove("a1");
    EXPECT_FALSE(world.row("a1").asksDelete);
    EXPECT_EQ(world.actions.calls.back(), "delete a1");
}

TEST(FactsFlow, AFailedEditKeepsItsEditorAndWordingAndABlankOneIsNeverSent) {
    FactsWorld world;
    auto& flow = *world.flow;
    flow.openEditor("a2");
    // Clean-up removes the spelling mark and the outer spaces, which leaves nothing to send.
    flow.editDraft("  (spelling unconfirmed) ");
    flow.commitEdit("a2");
    EXPECT_TRUE(world.actions.calls.empty()) << "blank after clean-up: nothing sent, the editor stays";
    EXPECT_TRUE(world.row("a2").editing);

    // The wording sent and the draft differ: the double space becomes one and the mark goes, while
    // the draft keeps both after the failure.
    flow.editDraft("Prefers  metric units (spelling unconfirmed)");
    flow.commitEdit("a2");
    EXPECT_EQ(world.actions.calls, (std::vector<std::string>{"edit a2 Prefers metric units"}));
    world.actions.answers[0](false);
    EXPECT_TRUE(world.row("a2").editing);
    EXPECT_EQ(world.section().editDraft, "Prefers  metric units (spelling unconfirmed)");
    EXPECT_FALSE(world.section().busy);

    // The retry sends the same draft again, and its callback is the second one, hence
    // `answers[1]`.
    flow.commitEdit("a2");
    world.actions.answers[1](true);
    EXPECT_FALSE(world.row("a2").editing);
    flow.openEditor("p1");
    flow.closeEditor();
    EXPECT_EQ(world.section().editingID, std::nullopt) << "Escape closes without saving";
    // The two calls are the failed edit and its retry; opening and closing the other editor sent
    // nothing.
    EXPECT_EQ(world.actions.calls.size(), 2u);
}

TEST(FactsFlow, AnAddTellsNotStoredFromStoredAndClearsItsDraftOnceStored) {
    struct Case {
        FactChangeOutcome outcome;
        // Whether the user types a new draft between sending the add and its answer.
        bool typedOn;
        const char* draftAfter;
        std::optional<std::string> note;
    };
    // A draft that was not stored comes back exactly as typed, outer spaces included. In the last
    // case the answer arrives after "and more" was typed, and must not wipe it.
    const Case cases[] = {
        {FactChangeOutcome::notStored, false, "  Dana Whitfield is my aunt ",
         std::string(MemoryFactsSection::notStoredNote)},
        {FactChangeOutcome::storedNotRefreshed, false, "", std::string(MemoryFactsSection::storedNote)},
        {FactChangeOutcome::stored, false, "", std::nullopt},
        {FactChangeOutcome::stored, true, "and more", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.outcome));
        FactsWorld world;
        world.flow->addDraft("  Dana Whitfield is my aunt ");
        world.flow->add();
        EXPECT_EQ(world.actions.calls, (std::vector<std::string>{"add Dana Whitfield is my aunt"}));
        if (c.typedOn) world.flow->addDraft("and more");
        world.actions.addAnswers[0](c.outcome);
        EXPECT_EQ(world.section().addDraft, c.draftAfter);
        EXPECT_EQ(world.section().addNote, c.note);
        EXPECT_FALSE(world.section().busy);
    }
    FactsWorld blank;
    blank.flow->addDraft(" \t ");
    EXPECT_FALSE(blank.section().canAdd());
    blank.flow->add();
    EXPECT_TRUE(blank.actions.calls.empty());
}

// The fake still holds the add's callback after the flow is released, so calling it must neither
// reach the section nor ask for a redraw. The count is taken after `add`, so that redraws made by
// sending are left out of the comparison.
TEST(FactsFlow, AnAnswerAfterTheSectionWentIsDropped) {
    FactsWorld world;
    world.flow->addDraft("I founded Larkspur Labs");
    world.flow->add();
    const int before = world.redraws;
    world.flow.reset();
    world.actions.addAnswers[0](FactChangeOutcome::stored);
    EXPECT_EQ(world.redraws, before);
}

} // namespace
} // namespace scrivet
