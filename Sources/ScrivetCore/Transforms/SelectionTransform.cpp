/*
 * Maps the built-in transforms and the bar's three choices to fixed texts, and builds the
 * BarTransform that a run is started with. A built-in run is named by its wire id alone, while a
 * saved or one-off instruction travels under the shared id "custom" with its text beside it.
 * Choices lead to a run through builtinOf, whose result can be passed to BarTransform::of.
 */
#include "ScrivetCore/Transforms/SelectionTransform.hpp"

#include "ScrivetCore/Support/Text.hpp"

namespace scrivet {

std::string_view toRaw(SelectionTransform transform) {
    switch (transform) {
    case SelectionTransform::polish: return "polish";
    case SelectionTransform::promptEngineer: return "promptEngineer";
    }
    // Reached only with a value outside the enumerators, as a cast can produce; polish is the
    // fallback here and in the functions below.
    return "polish";
}

template <> std::optional<SelectionTransform> fromRaw<SelectionTransform>(std::string_view raw) {
    // Searching with toRaw keeps one table of spellings for both directions, so what toRaw writes
    // reads back as the same transform.
    for (const auto transform : allSelectionTransforms)
        if (toRaw(transform) == raw) return transform;
    return std::nullopt;
}

BarTransform BarTransform::of(SelectionTransform transform) {
    switch (transform) {
    case SelectionTransform::polish:
        return {"polish", std::nullopt, "Improving…", "Improved", "Couldn't improve that"};
    case SelectionTransform::promptEngineer:
        return {"promptEngineer", std::nullopt, "Rewriting prompt…", "Prompt rewritten", "Couldn't rewrite that"};
    }
    return of(SelectionTransform::polish);
}

BarTransform BarTransform::of(const CustomTransform& transform) {
    // The prompt is passed on uncut; a transform named "Shorten" gets the labels "Shorten…",
    // "Shorten" and "Couldn't run Shorten".
    return {"custom", transform.prompt, transform.name + "…", transform.name, "Couldn't run " + transform.name};
}

BarTransform BarTransform::forInstruction(std::string_view typed) {
    // Trimming comes before the cut, so leading white space uses up none of the 500 characters.
    // Blank input gives an instruction that is present but empty.
    return {"custom", Text::graphemePrefix(Text::trimmed(typed), maximumInstructionLength), "Working…", "Custom",
            "Couldn't run that"};
}

BarTransformChoiceVocabulary vocabularyOf(BarTransformChoice choice) {
    switch (choice) {
    case BarTransformChoice::improve:
        return {"Improve", "wand.and.stars", "Clearer, tighter, better written — your voice kept"};
    case BarTransformChoice::prompt: return {"Prompt", "text.append", "Turn rough text into a clean AI prompt"};
    case BarTransformChoice::command: return {"Custom", "slider.horizontal.3", "Type or speak a one-off instruction"};
    }
    return vocabularyOf(BarTransformChoice::improve);
}

std::optional<SelectionTransform> builtinOf(BarTransformChoice choice) {
    switch (choice) {
    case BarTransformChoice::improve: return SelectionTransform::polish;
    case BarTransformChoice::prompt: return SelectionTransform::promptEngineer;
    case BarTransformChoice::command: return std::nullopt;
    }
    return std::nullopt;
}

} // namespace scrivet
