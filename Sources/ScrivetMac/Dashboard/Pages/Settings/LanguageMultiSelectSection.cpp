/*
 * Works out the language list's rows and the selection after a click, as pure functions: the
 * caller passes the ticked ids in and stores what toggle() returns.
 */
#include "ScrivetMac/Dashboard/Pages/Settings/LanguageMultiSelectSection.hpp"

#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>

namespace scrivet::LanguageMultiSelectSection {

std::vector<LanguageRow> filtered(std::string_view query, const std::vector<std::string>& ticked) {
    const auto needle = Text::caseFolded(Text::trimmed(query, [](char32_t cp) { return cp == U' ' || cp == U'\t'; }));
    std::vector<LanguageRow> rows;
    for (const auto& language : DictationLanguages::all()) {
        auto id = language.id();
        // Looked up before the row is built, because `id` is moved from there.
        const bool isTicked = std::find(ticked.begin(), ticked.end(), id) != ticked.end();
        if (needle.empty() || isTicked || Text::contains(Text::caseFolded(language.displayName), needle))
            rows.push_back({std::move(id), language.displayName, isTicked});
    }
    return rows;
}

std::optional<std::vector<std::string>> toggle(const std::vector<std::string>& ticked, const std::string& id) {
    auto next = ticked;
    if (std::find(next.begin(), next.end(), id) != next.end()) {
        std::erase(next, id);
        if (next.empty()) next.push_back(DictationLanguages::defaultLanguage().id());
    } else {
        next.push_back(id);
    }
    // Unticking the default language when it stands alone erases it, puts it back and ends here
    // with an equal list, so none is returned.
    if (next == ticked) return std::nullopt;
    return next;
}

} // namespace scrivet::LanguageMultiSelectSection
