// The built-in transforms, what a run of each kind sends and shows, and the transform button's choices.

#include "ScrivetCore/Support/Text.hpp"
#include "ScrivetCore/Transforms/SelectionTransform.hpp"

#include <gtest/gtest.h>

namespace scrivet {
namespace {

TEST(SelectionTransformTests, EachKindOfRunSendsItsWireIdAndInstructionAndShowsItsLabels) {
    // The expected values are written field by field: wire id, instruction, then the texts for
    // running, done and failed. A built-in sends no instruction, since its wire id says enough.
    // Saved and typed transforms share the wire id "custom", so the instruction is what tells them
    // apart on the wire, and a typed one arrives trimmed.
    const struct {
        const char* name;
        BarTransform run;
        BarTransform expected;
    } cases[] = {
        {"polish", BarTransform::of(SelectionTransform::polish),
         {"polish", std::nullopt, "Improving…", "Improved", "Couldn't improve that"}},
        {"promptEngineer", BarTransform::of(SelectionTransform::promptEngineer),
         {"promptEngineer", std::nullopt, "Rewriting prompt…", "Prompt rewritten", "Couldn't rewrite that"}},
        {"custom", BarTransform::of(CustomTransform{"id-1", "Formal", "Make it formal", 3}),
         {"custom", "Make it formal", "Formal…", "Formal", "Couldn't run Formal"}},
        {"instruction", BarTransform::forInstruction(" \n make this shorter\t\n"),
         {"custom", "make this shorter", "Working…", "Custom", "Couldn't run that"}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.run, c.expected) << c.name;

    // Whatever their ids and orders, two saved transforms with one name and prompt run alike.
    EXPECT_EQ(BarTransform::of(CustomTransform{"a", "Formal", "Make it formal", 0}),
              BarTransform::of(CustomTransform{"b", "Formal", "Make it formal", 7}));
}

TEST(SelectionTransformTests, AnInstructionKeepsItsFirstFiveHundredCharactersWithoutSplittingOne) {
    // 600 characters here are 1200 code points, so a limit counted in code points would keep 250
    // characters instead of 500.
    std::string typed;
    for (int i = 0; i < 600; ++i) typed += "e\u0301"; // one character of two code points each
    const auto run = BarTransform::forInstruction(typed);
    ASSERT_TRUE(run.instruction);
    EXPECT_EQ(Text::graphemeCount(*run.instruction), 500u);
    // The byte size shows that no accent was lost at the cut: in UTF-8 "e" takes one byte and
    // U+0301 two, so 500 characters make 1500 bytes.
    EXPECT_EQ(run.instruction->size(), 500u * std::string("e\u0301").size());
}

TEST(SelectionTransformTests, OnlyTheExactRawValuesNameABuiltInAndTheyAreListedInOrder) {
    EXPECT_EQ(fromRaw<SelectionTransform>("polish"), SelectionTransform::polish);
    EXPECT_EQ(fromRaw<SelectionTransform>("promptEngineer"), SelectionTransform::promptEngineer);
    // Matching is exact in case and spacing. "custom" is refused too: it is a wire id that runs
    // use, but it names no built-in.
    for (const char* raw : {"Polish", "POLISH", "prompt", "promptengineer", " polish", "polish ", "", "custom"})
        EXPECT_EQ(fromRaw<SelectionTransform>(raw), std::nullopt) << raw;
    EXPECT_EQ(allSelectionTransforms[0], SelectionTransform::polish);
    EXPECT_EQ(allSelectionTransforms[1], SelectionTransform::promptEngineer);
    // A built-in's raw value doubles as its wire id, so renaming one changes what is sent.
    for (const auto transform : allSelectionTransforms)
        EXPECT_EQ(BarTransform::of(transform).wireId, toRaw(transform));
}

TEST(SelectionTransformTests, TheButtonsChoicesAreImprovePromptAndCustomWhichRunsNoBuiltIn) {
    const struct {
        BarTransformChoice choice;
        const char* label;
        const char* symbol;
        const char* description;
        std::optional<SelectionTransform> runs;
    } cases[] = {
        {BarTransformChoice::improve, "Improve", "wand.and.stars", "Clearer, tighter, better written — your voice kept",
         SelectionTransform::polish},
        {BarTransformChoice::prompt, "Prompt", "text.append", "Turn rough text into a clean AI prompt",
         SelectionTransform::promptEngineer},
        {BarTransformChoice::command, "Custom", "slider.horizontal.3", "Type or speak a one-off instruction",
         std::nullopt},
    };
    // The index moves in step with the table, so the order of allBarTransformChoices is checked
    // along with its contents.
    std::size_t index = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(allBarTransformChoices[index++], c.choice);
        const auto vocabulary = vocabularyOf(c.choice);
        EXPECT_EQ(vocabulary.label, c.label);
        EXPECT_EQ(vocabulary.symbol, c.symbol);
        EXPECT_EQ(vocabulary.description, c.description);
        // The command choice maps to no built-in, because its instruction has yet to be typed or
        // spoken; callers must handle the empty optional.
        EXPECT_EQ(builtinOf(c.choice), c.runs) << c.label;
    }
}

} // namespace
} // namespace scrivet
