/*
 * Answers the pipeline's language questions: whether a code is English or CJK, whether a selection
 * holds it, and which entry leads the selection. Codes are normalised before comparison, and the
 * English test is delegated to DictationLanguages.
 */
#include "ScrivetCore/Pipeline/DictationPipeline.hpp"

#include "ScrivetCore/Model/DictationLanguages.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>

namespace scrivet {

namespace {

std::string normalLanguage(std::string_view code) {
    std::string out = Text::lowercased(Text::trimmedView(code));
    std::replace(out.begin(), out.end(), '_', '-');
    return out;
}

bool englishLike(const std::string& normal) {
    // An empty code counts as English-like, so setContains() then looks for any English entry.
    return normal.empty() || normal == "en" || normal == "english" || normal.starts_with("en-");
}

} // namespace

bool DictationPipeline::isEnglishLang(std::string_view code) { return DictationLanguages::isEnglishLang(code); }

bool DictationPipeline::isCJK(std::string_view code) {
    const std::string n = normalLanguage(code);
    // The hyphen forms catch regional codes: "zh_TW" normalises to "zh-tw" and matches "zh-".
    return n == "zh" || n == "ja" || n == "ko" || n.starts_with("zh-") || n.starts_with("ja-") || n.starts_with("ko-");
}

bool DictationPipeline::setContains(std::span<const std::string> set, std::string_view code) {
    const std::string wanted = normalLanguage(code);
    if (englishLike(wanted))
        return std::any_of(set.begin(), set.end(), [](const std::string& entry) { return isEnglishLang(entry); });
    return std::any_of(set.begin(), set.end(), [&](const std::string& entry) { return normalLanguage(entry) == wanted; });
}

std::string DictationPipeline::setPrimary(std::span<const std::string> set) {
    if (set.empty()) return "en";
    // English wins wherever it stands: {"de", "en"} gives "en", not "de".
    if (std::any_of(set.begin(), set.end(), [](const std::string& entry) { return isEnglishLang(entry); })) return "en";
    return set.front();
}

} // namespace scrivet
