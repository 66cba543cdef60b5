/*
 * Decides what counts as a name and runs the owner's callbacks. canContinue() and submit() trim
 * the same way, so Return cannot submit a name for which the button is disabled.
 */
#include "ScrivetMac/Account/NamePromptViewModel.hpp"

#include <utility>

namespace scrivet {

std::string trimmedPromptName(std::string_view name) {
    constexpr std::string_view blanks = " \t";
    const auto first = name.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    // For "  Ann Lee " the first kept index is 2 and the last is 8, giving 8 - 2 + 1 = 7
    // characters, "Ann Lee".
    return std::string(name.substr(first, name.find_last_not_of(blanks) - first + 1));
}

NamePromptViewModel::NamePromptViewModel(std::function<void(const std::string&)> onSubmit, std::function<void()> onSkip)
    : onSubmit_(std::move(onSubmit)), onSkip_(std::move(onSkip)) {}

bool NamePromptViewModel::canContinue() const { return !trimmedPromptName(name_).empty(); }

void NamePromptViewModel::submit() {
    main_.assertOnSequence("NamePromptViewModel::submit");
    auto name = trimmedPromptName(name_);
    if (!name.empty() && onSubmit_) onSubmit_(name);
}

void NamePromptViewModel::skip() {
    main_.assertOnSequence("NamePromptViewModel::skip");
    if (onSkip_) onSkip_();
}

} // namespace scrivet
