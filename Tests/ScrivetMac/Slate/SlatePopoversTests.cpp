// The Slate's versions and refine popovers: the versions newest first with their Restore and heard
// lines, restoring over a real store, the preset chips, the free instruction and the status line.

#include "SlateViewModelTesting.hpp"
#include "ScrivetMac/Slate/SlatePopovers.hpp"

#include <gtest/gtest.h>

namespace scrivet::slatetest {
namespace {

// No application object is set up here: these tests work on the popovers' rows, rules and
// callbacks without making a widget.
class SlatePopoversTest : public ::testing::Test, protected SlatePageFixture {};

TEST_F(SlatePopoversTest, VersionsListNewestFirstWithRestoreOnlyForOtherTexts) {
    // The first text is what the note keeps, the second what was heard; the comma tells them apart
    // in the "Heard:" line.
    const Uuid id = store->appendDictation("dictated words", std::string("dictated, words"), std::nullopt);
    advance(700);
    store->update(id, "typed words");
    advance(60);

    // The current time is passed in, so "1 minute ago" follows from the 60 seconds advanced after
    // the edit.
    const auto rows = VersionsPopover::rows(*store->note(id), clock.now());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].label, "Typed edits");
    EXPECT_EQ(rows[0].time, "1 minute ago");
    EXPECT_FALSE(rows[0].restorable) << "it holds the note's text";
    EXPECT_EQ(rows[0].heard, std::nullopt);
    EXPECT_EQ(rows[1].label, "Dictated");
    EXPECT_TRUE(rows[1].restorable);
    EXPECT_EQ(rows[1].heard, "Heard: dictated, words");

    for (auto [label, name] : std::vector<std::pair<SlateStore::VersionLabel, std::string>>{
             {SlateStore::VersionLabel::created, "Created"}, {SlateStore::VersionLabel::dictated, "Dictated"},
             {SlateStore::VersionLabel::edited, "Typed edits"}, {SlateStore::VersionLabel::refined, "Refined"},
             {SlateStore::VersionLabel::restored, "Restored"}, {SlateStore::VersionLabel::synced, "Synced"}})
        EXPECT_EQ(VersionsPopover::displayName(label), name);
}

TEST_F(SlatePopoversTest, RestoringTheSecondNewestAppendsOneRestoredVersionAndKeepsTwenty) {
    struct Case {
        int edits; // versions made before the restore, each its own "edited" version 700 s apart
        std::size_t versionsAfter;
    };
    // Two edits leave two versions, so a restore makes three. Twenty edits fill the list, and the
    // restore's twenty-first pushes out the oldest.
    for (const auto& c : std::vector<Case>{{2, 3}, {20, 20}}) {
        SCOPED_TRACE(c.edits);
        SlatePageFixture f;
        const Uuid id = f.store->newNote();
        for (int i = 1; i <= c.edits; ++i) {
            f.store->update(id, "text " + std::to_string(i));
            f.advance(700);
        }
        // This is a copy, because the restore changes the note's own list and the old ids are
        // compared afterwards.
        const auto before = f.store->note(id)->versions;
        // Versions are stored oldest first, so this is the one before the newest: "text 19" of 20.
        // At least two must exist for the index to hold.
        const Uuid second = before[before.size() - 2].id;
        VersionsPopover::restore(*f.store, id, second);
        const auto* note = f.store->note(id);
        EXPECT_EQ(note->text, "text " + std::to_string(c.edits - 1));
        EXPECT_EQ(note->versions.size(), c.versionsAfter);
        EXPECT_EQ(note->versions.back().label, SlateStore::VersionLabel::restored);
        if (c.edits == 20) {
            EXPECT_EQ(note->versions.front().id, before[1].id) << "the oldest left";
        }
        const auto rows = VersionsPopover::rows(*note, f.clock.now());
        EXPECT_FALSE(rows[0].restorable);
        // After two edits the rows read "text 1", "text 2", "text 1". What counts is the text and
        // not the version, so the third row cannot be restored either, while the middle one can.
        EXPECT_FALSE(rows[2].restorable) << "the restored text's own row";
        EXPECT_TRUE(rows[1].restorable);
    }
    // A version or note that is gone restores nothing.
    const Uuid id = note("kept");
    VersionsPopover::restore(*store, id, Uuid::random());
    // Here the version id is real but the note is unknown, the reverse of the call above; both
    // must leave text and versions alone.
    VersionsPopover::restore(*store, Uuid::random(), store->note(id)->versions[0].id);
    EXPECT_EQ(store->note(id)->text, "kept");
    EXPECT_EQ(store->note(id)->versions.size(), 1u);
}

TEST_F(SlatePopoversTest, ChipsSendTheirFullInstruction) {
    std::vector<std::string> sent;
    // The callback only records, so no run ever starts in the model and all three presets can be
    // sent in a row.
    RefinePopover popover(model->state(), [&](const std::string& instruction) { sent.push_back(instruction); });
    std::vector<std::string> chips;
    for (const auto& preset : RefinePopover::presets()) chips.push_back(preset.chipTitle);
    EXPECT_EQ(chips, (std::vector<std::string>{"Tidy this up", "Make a list", "Make this shorter"}));
    for (std::size_t i = 0; i < 3; ++i) popover.runPreset(i);
    EXPECT_EQ(sent, (std::vector<std::string>{"Tidy this up", "Turn this into a bullet list", "Make this shorter"}));
    // Each occurrence of a preset's instruction is swapped for its short title, even in the middle
    // of a longer text, and the words around it stay.
    EXPECT_EQ(RefinePopover::chipTitle("Please Turn this into a bullet list, twice: Turn this into a bullet list"),
              "Please Make a list, twice: Make a list");
}

TEST_F(SlatePopoversTest, FreeInstructionIsSentTrimmedOfSpacesAndTabsOnly) {
    struct Case {
        std::string typed;
        std::optional<std::string> sent;
    };
    const std::vector<Case> cases = {
        {"", std::nullopt},
        {"  \t ", std::nullopt},
        {"  Make it formal\t", "Make it formal"},
        {"\nKeep the lines\n", "\nKeep the lines\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        std::vector<std::string> sent;
        RefinePopover popover(model->state(), [&](const std::string& instruction) { sent.push_back(instruction); });
        popover.setCustom(c.typed);
        // The button is enabled in just those cases where submitting would send something; blank
        // input does neither.
        EXPECT_EQ(popover.applyEnabled(), c.sent.has_value());
        popover.submitCustom();
        EXPECT_EQ(sent, c.sent ? std::vector<std::string>{*c.sent} : std::vector<std::string>{});
        EXPECT_EQ(popover.custom(), c.typed) << "the field keeps its text";
    }
}

TEST_F(SlatePopoversTest, WhileARunIsOnNothingElseStartsAndTheStatusLineFollowsTheRun) {
    const Uuid id = note("text to refine");
    // The popover is built once and still notices runs that start and end later, so it reads the
    // model's live state, which must outlive it.
    RefinePopover popover(model->state(), [&](const std::string& instruction) { model->runRefine(id, instruction); });
    EXPECT_EQ(RefinePopover::statusLine(model->state()), std::nullopt);
    popover.setCustom("Shorter");
    popover.submitCustom();
    EXPECT_EQ(RefinePopover::statusLine(model->state()), "Refining…");
    EXPECT_FALSE(popover.presetsEnabled());
    EXPECT_FALSE(popover.applyEnabled());
    // Both calls are made in spite of the disabled controls: the popover itself must refuse them,
    // and the single request shows that it does.
    popover.runPreset(0);
    popover.submitCustom();
    EXPECT_EQ(refineRequests.size(), 1u);

    answerRefine(std::nullopt);
    EXPECT_EQ(RefinePopover::statusLine(model->state()), "Couldn't refine — try again");
    // No retyping is needed, since "Shorter" is still in the field and the failed run no longer
    // blocks a new one.
    popover.submitCustom();
    // The edit falls between request and answer, so "Short." belongs to a text that is gone and is
    // dropped with a message of its own.
    store->update(id, "changed meanwhile");
    answerRefine("Short.");
    EXPECT_EQ(RefinePopover::statusLine(model->state()), "Note changed while refining — nothing applied, try again");
}

} // namespace
} // namespace scrivet::slatetest
