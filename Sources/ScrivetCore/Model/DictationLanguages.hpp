#pragma once
// The selectable dictation languages and the mapping between identifiers, codes and the language
// names a recognizer reports.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

struct DictationLanguage {
    std::string code;        // the recognizer's language code
    std::string displayName; // shown to the user
    bool romanize = false;   // asks for the language written in Latin script

    // `code`, or `code` + "-latn" for a romanized row.
    std::string id() const { return romanize ? code + "-latn" : code; }
    bool operator==(const DictationLanguage&) const = default;
};

namespace DictationLanguages {

// English first, the other languages by display name, the romanized row last.
const std::vector<DictationLanguage>& all();
const DictationLanguage& defaultLanguage();

// The row whose identifier is exactly `id`; English when absent or unknown.
const DictationLanguage& byId(const std::optional<std::string>& id);

struct Resolved {
    std::vector<std::string> codes;
    bool romanize = false;
    bool operator==(const Resolved&) const = default;
};
// The codes (first occurrence of each, never empty) and the romanization flag of a selection.
Resolved resolve(std::span<const std::string> ids);
// The selection without unknown or repeated identifiers; ["en"] when nothing is left.
std::vector<std::string> sanitize(std::span<const std::string> ids);
// The code for a language as a recognizer reports it: a code or an English language name.
std::string whisperLangCode(std::string_view code);
// True for English or no language: after trimming, lower-casing and reading "_" as "-", the code is
// empty, "en", "english" or begins with "en-". (DictationPipeline::isEnglishLang forwards here.)
bool isEnglishLang(std::string_view code);

} // namespace DictationLanguages

} // namespace scrivet
