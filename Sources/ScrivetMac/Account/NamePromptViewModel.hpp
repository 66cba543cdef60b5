#pragma once
// The first-run name prompt without Qt: its texts, the typed name, when Continue is enabled, and what
// Continue, Return, Ctrl+Return and Skip run. It neither saves nor closes anything: submit() hands the
// name, trimmed of spaces and tabs at both ends, to `onSubmit` (nothing for a blank name) and skip()
// runs `onSkip`.
//
// Thread safety: main thread only.

#include "ScrivetCore/Support/SequenceChecker.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace scrivet {

namespace NamePromptText {
inline constexpr std::string_view title = "What's your name?";
inline constexpr std::string_view subtitle = "So Velmora spells it right in your transcripts.";
inline constexpr std::string_view placeholder = "Your name";
inline constexpr std::string_view skip = "Skip";
inline constexpr std::string_view continueLabel = "Continue";
} // namespace NamePromptText

// The name without spaces and tabs at either end; line breaks and inner runs stay.
std::string trimmedPromptName(std::string_view name);

class NamePromptViewModel {
public:
    NamePromptViewModel(std::function<void(const std::string& name)> onSubmit, std::function<void()> onSkip);

    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }

    // Continue: the trimmed name is not empty.
    bool canContinue() const;
    // Continue, Return in the field and Ctrl+Return: `onSubmit` with the trimmed name unless it is blank.
    void submit();
    void skip();

private:
    std::function<void(const std::string&)> onSubmit_;
    std::function<void()> onSkip_;
    std::string name_;
    SequenceChecker main_;
};

} // namespace scrivet
