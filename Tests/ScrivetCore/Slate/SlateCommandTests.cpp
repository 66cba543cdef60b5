/*
 * Runs spoken transcripts through tables that pin three steps. Parsing yields an optional command,
 * and an empty optional means the words are ordinary dictation. Title matching picks the index of
 * the note that a spoken name refers to. The router joins the two: it parses the transcript, looks
 * the name up in the titles it is given, and answers with an action that carries a note index, a
 * body, or the untouched transcript.
 */
#include "ScrivetCore/Slate/SlateCommand.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace scrivet;
using Titles = std::vector<std::string>;

namespace {

// Renders a command as text so that a failing case prints its name and body. The final return is
// reached by elimination, so an alternative added to the variant would also read "makeChecklist"
// until it gets a branch here.
std::string describe(const std::optional<SlateCommand>& command) {
    if (!command) return "none";
    if (const auto* n = std::get_if<SlateCommand::NewNote>(&command->value)) return "newNote(" + n->body + ")";
    if (const auto* a = std::get_if<SlateCommand::AppendTo>(&command->value)) {
        return "appendTo(" + a->name + " | " + a->body + ")";
    }
    return "makeChecklist";
}

} // namespace

TEST(SlateCommand, ParsesSpokenCommands) {
    struct Case {
        std::string transcript;
        std::optional<SlateCommand> command;
    };
    // Checklist phrases must fill the whole transcript: one closing full stop is tolerated, even
    // after a space, but "!", ".." or a further word leaves plain dictation. For appends a colon
    // outranks an earlier comma, so "add to groceries, milk: eggs" gives the name "groceries,
    // milk". A missing name, separator or body gives no command, whereas a new note may have an
    // empty body. "new notes are due" shows that the phrase has to end at a word boundary.
    const Case cases[] = {
        {"", std::nullopt},
        {"  \n \t\n", std::nullopt},
        {"Make this a checklist.", SlateCommand::makeChecklist()},
        {"  MAKE THIS A TODO LIST \n", SlateCommand::makeChecklist()},
        {"make this a to-do list", SlateCommand::makeChecklist()},
        {"Turn this into a checklist .", SlateCommand::makeChecklist()},
        {"make this a checklist!", std::nullopt},
        {"make this a checklist please", std::nullopt},
        {"Make this a checklist..", std::nullopt},
        {"Add to groceries: milk and eggs", SlateCommand::appendTo("groceries", "milk and eggs")},
        {"append this to Work - call the bank back", SlateCommand::appendTo("Work", "call the bank back")},
        {"add this to Caf\u00E9 \u2014 order cr\u00E8me", SlateCommand::appendTo("Caf\u00E9", "order cr\u00E8me")},
        {"add to groceries, milk: eggs", SlateCommand::appendTo("groceries, milk", "eggs")},
        {"Add to groceries saying Milk.", SlateCommand::appendTo("groceries", "Milk.")},
        {"add to trip that says book the hotel", SlateCommand::appendTo("trip", "book the hotel")},
        {"add to trip with Ren\u00E9e", SlateCommand::appendTo("trip", "Ren\u00E9e")},
        {"Add to groceries: Milk.", SlateCommand::appendTo("groceries", "Milk.")},
        {"add to groceries", std::nullopt},
        {"add to: milk", std::nullopt},
        {"add tomatoes to the list", std::nullopt},
        {"add to-do: buy milk", SlateCommand::appendTo("-do", "buy milk")},
        {"add to groceries:", std::nullopt},
        {"New note about the offsite.", SlateCommand::newNote("the offsite.")},
        {"new note: titled Plan", SlateCommand::newNote("titled Plan")},
        {"New note.", SlateCommand::newNote("")},
        {"new note", SlateCommand::newNote("")},
        {"new notes are due", std::nullopt},
        {"Start a new note called Q3 plan", SlateCommand::newNote("Q3 plan")},
        {"create a note REGARDING  the Z\u00FCrich trip", SlateCommand::newNote("the Z\u00FCrich trip")},
        {"new slate note \u2014 packing list", SlateCommand::newNote("packing list")},
        {"add a new note for - Monday", SlateCommand::newNote("Monday")},
        // An append prefix without a usable name falls through to the new-note phrases.
        {"add a new note, saying hi", SlateCommand::newNote("saying hi")},
        {"Dear team, the offsite is moved.", std::nullopt},
    };
    for (const auto& c : cases) {
        // Comparing the descriptions gives a readable difference; the next line compares the
        // values themselves with their own equality.
        EXPECT_EQ(describe(SlateCommand::parse(c.transcript)), describe(c.command)) << c.transcript;
        EXPECT_EQ(SlateCommand::parse(c.transcript), c.command) << c.transcript;
    }
}

TEST(SlateCommand, CutsByCharactersWhereLowerCasingChangesTheLength) {
    // "ẞ" (three bytes) lower-cases to "ß" (two bytes), "İ" (two bytes) to "i̇" (three): positions found
    // in the lowered text must cut the spoken text at the same characters.
    EXPECT_EQ(SlateCommand::parse("add to GROẞE STRAẞE: Milch und Brot"),
              SlateCommand::appendTo("GROẞE STRAẞE", "Milch und Brot"));
    // The name holds three "İ", so the separator sits three bytes further on in the lowered text
    // than in the spoken one. In the case above, two "ẞ" move it two bytes the other way.
    EXPECT_EQ(SlateCommand::parse("add to İSTANBUL İŞLERİ - call Ayşe"),
              SlateCommand::appendTo("İSTANBUL İŞLERİ", "call Ayşe"));
    // Here the name is nothing but the character that shrinks, between an upper-case prefix and a
    // word separator.
    EXPECT_EQ(SlateCommand::parse("ADD TO ẞ saying Ü"), SlateCommand::appendTo("ẞ", "Ü"));
}

// Matching ignores case and surrounding whitespace, and an exact title wins wherever it stands.
// Failing that, containment counts in both directions: "Groceries" is found in "Weekly groceries",
// and "plan b" finds "plan". Blank titles must be skipped, since every name contains the empty
// string, and a blank name matches nothing.
TEST(SlateNoteMatch, ExactTitleBeatsAnEarlierContainingOne) {
    struct Case {
        std::string name;
        Titles titles;
        std::optional<std::int64_t> index;
    };
    const Case cases[] = {
        {"  Groceries\t", {"Weekly groceries", "groceries"}, 1},
        {"Groceries", {"Weekly groceries", "Groceries list"}, 0},
        {"plan b", {"", "plan"}, 1},
        {"plan", {"  ", "Plan"}, 1},
        {"groceries", {}, std::nullopt},
        {" \t", {"groceries"}, std::nullopt},
        {"work", {"Home", "Trip"}, std::nullopt},
        {"stra\u00DFe", {"Gro\u00DFe Stra\u00DFe", "STRAẞE"}, 1},
        {"JOS\u00C9", {"Call Jos\u00E9 back"}, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SlateNoteMatch::bestMatch(c.name, c.titles), c.index) << c.name;
    }
}

// A transcript without a command must reach the target with its spaces and line feeds intact. "add
// to Groceries" gives index 2, the exact title, although index 0 also contains the word. When no
// title fits, as with "shopping", a new note is created from the body "bread" and the spoken name
// is dropped.
TEST(SlateCommandRouter, TurnsEachCommandIntoAnAction) {
    const Titles titles = {"Weekly groceries", "Trip to M\u00FCnchen", "groceries"};
    struct Case {
        std::string transcript;
        SlateDictationAction action;
    };
    const Case cases[] = {
        {"", SlateDictationAction::appendToTarget("")},
        {" \n ", SlateDictationAction::appendToTarget(" \n ")},
        {"  Pick up the dry cleaning. ", SlateDictationAction::appendToTarget("  Pick up the dry cleaning. ")},
        {"New note about the offsite.", SlateDictationAction::createNote("the offsite.")},
        {"add to Groceries: oat milk", SlateDictationAction::appendToNote(2, "oat milk")},
        {"add to m\u00FCnchen - book the hotel", SlateDictationAction::appendToNote(1, "book the hotel")},
        {"add to shopping: bread", SlateDictationAction::createNote("bread")},
        {"Make this a checklist.", SlateDictationAction::checklistOnTarget()},
    };
    for (const auto& c : cases) EXPECT_EQ(SlateCommandRouter::route(c.transcript, titles), c.action) << c.transcript;
}
