#pragma once
// What a transform run needs: the built-in transforms (their raw value is the wire id the refinement
// request carries and the value the automatic-transform setting stores), the id, instruction and the
// three labels of a run, and the transform button's three choices with their vocabulary.

#include "ScrivetCore/Support/RawValue.hpp"
#include "ScrivetCore/Transforms/CustomTransform.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace scrivet {

enum class SelectionTransform { polish, promptEngineer };
inline constexpr std::array<SelectionTransform, 2> allSelectionTransforms = {SelectionTransform::polish,
                                                                              SelectionTransform::promptEngineer};
std::string_view toRaw(SelectionTransform transform);
// Exactly "polish" or "promptEngineer", letter case included.
template <> std::optional<SelectionTransform> fromRaw<SelectionTransform>(std::string_view raw);

struct BarTransform {
    std::string wireId;                     // the request's "transform"
    std::optional<std::string> instruction; // the request's "instruction"; none for the built-ins
    std::string busyLabel;                  // on the bar while the request runs
    std::string doneLabel;                  // the preview card's title and the toast after Replace
    std::string failureLabel;               // the toast when the request fails or answers blank
    bool operator==(const BarTransform&) const = default;

    static BarTransform of(SelectionTransform transform);
    // Runs the saved prompt as "custom"; the labels carry the transform's name.
    static BarTransform of(const CustomTransform& transform);
    // A one-off instruction typed or dictated: trimmed and cut to its first 500 characters.
    static BarTransform forInstruction(std::string_view typed);
};

// The longest one-off instruction, in user-perceived characters.
inline constexpr std::size_t maximumInstructionLength = 500;

enum class BarTransformChoice { improve, prompt, command };
inline constexpr std::array<BarTransformChoice, 3> allBarTransformChoices = {
    BarTransformChoice::improve, BarTransformChoice::prompt, BarTransformChoice::command};

struct BarTransformChoiceVocabulary {
    std::string_view label;       // "Improve", "Prompt", "Custom"
    std::string_view symbol;      // a named symbol image
    std::string_view description; // the line under the label in the popup
};
BarTransformChoiceVocabulary vocabularyOf(BarTransformChoice choice);
// The built-in a choice runs; none for `command`, which opens the instruction input.
std::optional<SelectionTransform> builtinOf(BarTransformChoice choice);

} // namespace scrivet
