/*
 * Turns selected identifiers and recognizer reports into language codes, all from one constant
 * table. all() builds the row list from languageRows plus a romanized Hindi row; byId, resolve and
 * sanitize search that list by identifier, while whisperLangCode looks names up in a map derived
 * from it. List and map are function-local statics, built on first use and not changed afterwards,
 * so references to rows stay valid.
 */
#include "ScrivetCore/Model/DictationLanguages.hpp"

#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace scrivet {

namespace DictationLanguages {

namespace {

// The order matters: all() copies the rows as they stand, and defaultLanguage() takes the first
// one, so English has to stay on top.
constexpr std::pair<std::string_view, std::string_view> languageRows[] = {
    {"en", "English"}, {"af", "Afrikaans"}, {"sq", "Albanian"}, {"am", "Amharic"}, {"ar", "Arabic"},
    {"hy", "Armenian"}, {"as", "Assamese"}, {"az", "Azerbaijani"}, {"ba", "Bashkir"}, {"eu", "Basque"},
    {"be", "Belarusian"}, {"bn", "Bengali"}, {"bs", "Bosnian"}, {"br", "Breton"}, {"bg", "Bulgarian"},
    {"my", "Burmese"}, {"yue", "Cantonese"}, {"ca", "Catalan"}, {"zh", "Chinese"}, {"hr", "Croatian"},
    {"cs", "Czech"}, {"da", "Danish"}, {"nl", "Dutch"}, {"et", "Estonian"}, {"fo", "Faroese"},
    {"fi", "Finnish"}, {"fr", "French"}, {"gl", "Galician"}, {"ka", "Georgian"}, {"de", "German"},
    {"el", "Greek"}, {"gu", "Gujarati"}, {"ht", "Haitian Creole"}, {"ha", "Hausa"}, {"haw", "Hawaiian"},
    {"he", "Hebrew"}, {"hi", "Hindi"}, {"hu", "Hungarian"}, {"is", "Icelandic"}, {"id", "Indonesian"},
    {"it", "Italian"}, {"ja", "Japanese"}, {"jw", "Javanese"}, {"kn", "Kannada"}, {"kk", "Kazakh"},
    {"km", "Khmer"}, {"ko", "Korean"}, {"lo", "Lao"}, {"la", "Latin"}, {"lv", "Latvian"},
    {"ln", "Lingala"}, {"lt", "Lithuanian"}, {"lb", "Luxembourgish"}, {"mk", "Macedonian"}, {"mg", "Malagasy"},
    {"ms", "Malay"}, {"ml", "Malayalam"}, {"mt", "Maltese"}, {"mi", "Maori"}, {"mr", "Marathi"},
    {"mn", "Mongolian"}, {"ne", "Nepali"}, {"no", "Norwegian"}, {"nn", "Norwegian Nynorsk"}, {"oc", "Occitan"},
    {"ps", "Pashto"}, {"fa", "Persian"}, {"pl", "Polish"}, {"pt", "Portuguese"}, {"pa", "Punjabi"},
    {"ro", "Romanian"}, {"ru", "Russian"}, {"sa", "Sanskrit"}, {"sr", "Serbian"}, {"sn", "Shona"},
    {"sd", "Sindhi"}, {"si", "Sinhala"}, {"sk", "Slovak"}, {"sl", "Slovenian"}, {"so", "Somali"},
    {"es", "Spanish"}, {"su", "Sundanese"}, {"sw", "Swahili"}, {"sv", "Swedish"}, {"tl", "Tagalog"},
    {"tg", "Tajik"}, {"ta", "Tamil"}, {"tt", "Tatar"}, {"te", "Telugu"}, {"th", "Thai"},
    {"bo", "Tibetan"}, {"tr", "Turkish"}, {"tk", "Turkmen"}, {"uk", "Ukrainian"}, {"ur", "Urdu"},
    {"uz", "Uzbek"}, {"vi", "Vietnamese"}, {"cy", "Welsh"}, {"yi", "Yiddish"}, {"yo", "Yoruba"},
};

// Keys must be lower case, because whisperLangCode lower-cases its input and then looks for an
// exact match.
constexpr std::pair<std::string_view, std::string_view> extraLanguageNames[] = {
    {"castilian", "es"}, {"flemish", "nl"},  {"haitian", "ht"},  {"letzeburgesch", "lb"}, {"mandarin", "zh"},
    {"moldavian", "ro"}, {"moldovan", "ro"}, {"myanmar", "my"},  {"nynorsk", "nn"},       {"panjabi", "pa"},
    {"pushto", "ps"},    {"sinhalese", "si"}, {"valencian", "ca"},
};

const std::unordered_map<std::string, std::string>& languageNameMap() {
    static const auto map = [] {
        std::unordered_map<std::string, std::string> m;
        // The romanized row is left out: its display name is a label with a remark in it, and the
        // map could only return the bare code "hi" without the romanize flag.
        for (const auto& row : all())
            if (!row.romanize) m.emplace(Text::lowercased(row.displayName), row.code);
        for (const auto& [name, code] : extraLanguageNames) m.emplace(name, code);
        return m;
    }();
    return map;
}

} // namespace

const std::vector<DictationLanguage>& all() {
    static const std::vector<DictationLanguage> rows = [] {
        std::vector<DictationLanguage> out;
        for (const auto& [code, name] : languageRows) out.push_back({std::string(code), std::string(name), false});
        // Shares the code "hi" with the Hindi row, so only id() tells them apart: "hi" against
        // "hi-latn". Searches by selection must therefore compare id(), not code.
        out.push_back({"hi", "Hinglish (experimental)", true});
        return out;
    }();
    return rows;
}

const DictationLanguage& defaultLanguage() { return all().front(); }

const DictationLanguage& byId(const std::optional<std::string>& id) {
    if (id) {
        for (const auto& row : all())
            if (row.id() == *id) return row;
    }
    return defaultLanguage();
}

// An unknown identifier counts as English here, because byId falls back to it: {"xx", "fr"} gives
// {"en", "fr"}. The two Hindi rows merge into one code: {"hi", "hi-latn"} gives {"hi"} with
// romanize set.
Resolved resolve(std::span<const std::string> ids) {
    if (ids.empty()) return {{"en"}, false};
    Resolved out;
    for (const auto& id : ids) {
        const auto& row = byId(id);
        if (row.romanize && row.id() == id) out.romanize = true;
        if (std::find(out.codes.begin(), out.codes.end(), row.code) == out.codes.end()) out.codes.push_back(row.code);
    }
    if (out.codes.empty()) out.codes = {"en"};
    return out;
}

// Keeps the order of first occurrence. Unlike resolve, it drops an unknown identifier instead of
// reading it as English: {"xx", "fr", "fr"} gives {"fr"}.
std::vector<std::string> sanitize(std::span<const std::string> ids) {
    std::vector<std::string> out;
    for (const auto& id : ids) {
        if (std::find(out.begin(), out.end(), id) != out.end()) continue;
        const bool known = std::any_of(all().begin(), all().end(), [&](const auto& row) { return row.id() == id; });
        if (known) out.push_back(id);
    }
    if (out.empty()) out = {"en"};
    return out;
}

// Codes are not keys of the map, so " Mandarin " becomes "zh" while "DE" just comes back as "de".
// Text that matches no name is returned trimmed and lower-cased, without a check that it is a
// known code.
std::string whisperLangCode(std::string_view code) {
    std::string key = Text::lowercased(Text::trimmedView(code));
    if (key.empty()) return {};
    const auto& map = languageNameMap();
    if (auto it = map.find(key); it != map.end()) return it->second;
    return key;
}

// The hyphen in the prefix test keeps other codes out: "en_US" becomes "en-us" and passes, "eng"
// does not.
bool isEnglishLang(std::string_view code) {
    std::string normal = Text::lowercased(Text::trimmedView(code));
    std::replace(normal.begin(), normal.end(), '_', '-');
    return normal.empty() || normal == "en" || normal == "english" || normal.starts_with("en-");
}

} // namespace DictationLanguages

} // namespace scrivet
