/*
 * Checks the table of dictation languages and the lookups built on it. Stored identifiers go
 * through byId, sanitize or resolve, which treat unknown entries differently: byId falls back to
 * English, sanitize drops them, and resolve puts English in their place. whisperLangCode works the
 * other way, from a language name or code to a lower-case code.
 */
#include "ScrivetCore/Model/DictationLanguages.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace scrivet;

namespace {

using Ids = std::vector<std::string>;

TEST(DictationLanguagesTable, HasEnglishFirstHinglishLastAndUniqueIds) {
    const auto& all = DictationLanguages::all();
    ASSERT_EQ(all.size(), 101u);
    EXPECT_EQ(all.front(), (DictationLanguage{"en", "English", false}));
    EXPECT_EQ(DictationLanguages::defaultLanguage(), all.front());
    EXPECT_EQ(all.back(), (DictationLanguage{"hi", "Hinglish (experimental)", true}));
    EXPECT_EQ(all.back().id(), "hi-latn");

    // Uniqueness is checked on id() and not on the code, because the Hindi and Hinglish rows share
    // the code "hi" and differ only in the "-latn" of the identifier.
    std::set<std::string> ids;
    for (const auto& row : all) ids.insert(row.id());
    EXPECT_EQ(ids.size(), all.size());
    // Alphabetical by display name between English and the romanized row.
    for (std::size_t i = 2; i + 1 < all.size(); ++i) EXPECT_LT(all[i - 1].displayName, all[i].displayName);
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const auto& r) { return r.romanize; }), 1);
}

TEST(DictationLanguagesById, FindsExactIdentifiersOnly) {
    EXPECT_EQ(DictationLanguages::byId(std::string("hi")).displayName, "Hindi");
    EXPECT_EQ(DictationLanguages::byId(std::string("hi-latn")).displayName, "Hinglish (experimental)");
    EXPECT_EQ(DictationLanguages::byId(std::string("yue")).displayName, "Cantonese");
    // An absent, an empty and a wrongly cased identifier all give English, so a lookup has a row
    // to return for each.
    for (const std::optional<std::string>& id : {std::optional<std::string>{}, std::optional<std::string>{""},
                                                 std::optional<std::string>{"HI"}})
        EXPECT_EQ(DictationLanguages::byId(id).code, "en");
}

TEST(DictationLanguagesResolve, GivesCodesAndRomanization) {
    struct Case {
        Ids ids;
        DictationLanguages::Resolved expected;
    };
    // Codes keep their order and appear once. "hi" with "hi-latn" shrinks to the single code "hi"
    // but still sets romanization, while unknown "xx" turns into "en" ahead of "fr".
    const Case cases[] = {
        {{}, {{"en"}, false}},
        {{"hi-latn", "en"}, {{"hi", "en"}, true}},
        {{"hi", "hi-latn"}, {{"hi"}, true}},
        {{"xx", "fr"}, {{"en", "fr"}, false}},
        {{"de", "de", "fr"}, {{"de", "fr"}, false}},
    };
    for (const auto& c : cases) EXPECT_EQ(DictationLanguages::resolve(c.ids), c.expected) << ::testing::PrintToString(c.ids);
}

TEST(DictationLanguagesSanitize, DropsUnknownAndRepeatedIdentifiers) {
    EXPECT_EQ(DictationLanguages::sanitize(Ids{"xx", "fr", "fr", "hi-latn"}), (Ids{"fr", "hi-latn"}));
    // When nothing valid is left, the result is English and not an empty list.
    EXPECT_EQ(DictationLanguages::sanitize(Ids{"xx", "FR"}), (Ids{"en"}));
    EXPECT_EQ(DictationLanguages::sanitize(Ids{}), (Ids{"en"}));
}

TEST(DictationLanguagesWhisperCode, MapsNamesAndPassesCodesThrough) {
    // Input is trimmed and lower-cased. An unknown name passes through as "klingon", and blank
    // input gives an empty string, not a default language.
    const std::pair<const char*, const char*> cases[] = {
        {" English\n", "en"}, {"Mandarin", "zh"}, {"de", "de"}, {"Haitian Creole", "ht"}, {"valencian", "ca"},
        {"Klingon", "klingon"}, {" \t\n", ""}, {"FR", "fr"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(DictationLanguages::whisperLangCode(input), expected) << input;
}

} // namespace
