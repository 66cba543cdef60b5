#pragma once
// Whole-word rewrites of the user's sentences: the suggestion card's preview of an option, and the
// review card's sentence with the committed word blanked out.

#include "ScrivetCore/AccountData/DashboardValues.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace scrivet {

// Stands where the word to recall was.
inline constexpr std::string_view clozeBlankToken = "____";

// The option deletes the word instead of replacing it: "(remove)", "(drop)", "remove" or "drop" in any
// letter case, around white space.
bool isRemovalOption(std::string_view option);

// `sentence` with every whole-word occurrence of `weak` (ignoring case) replaced by `option`,
// case-matched to each match; a removal option ("(remove)", "(drop)", "remove", "drop") deletes the
// matches and tidies the spaces left behind. The sentence unchanged when nothing applies.
std::string insightPreview(std::string_view sentence, std::string_view weak, std::string_view option);

// The example as it reads with `option`: through its span when it has one, else the backend's own
// rewrite, else through the cluster's weak text.
std::string insightRewrite(const InsightExample& example, std::string_view weak, std::string_view option);

// `sentence` with `span` blanked out.
std::string clozeBlank(std::string_view sentence, std::string_view span);

// The review sentence (trimmed) with its span blanked, or nothing when there is no sentence, no
// span, or the span is not a whole word of it.
std::optional<std::string> clozePrompt(const ReviewItem& item);

} // namespace scrivet
