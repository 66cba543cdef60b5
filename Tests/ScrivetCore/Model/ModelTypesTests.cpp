/*
 * Checks the small value types of the model: entry keys, enumerations with their raw texts, and
 * fixed model names. Keys are built from a term by trimming and lower-casing or wrapped as given,
 * then compared, hashed and sent through JSON. The enumerations share one template that takes each
 * value to its raw text and back, directly and through JSON, and tries near misses that must fail.
 * Stored texts depend on these exact spellings, so a changed raw value breaks reading them back.
 */
#include "ScrivetCore/Model/EntryID.hpp"
#include "ScrivetCore/Model/Models.hpp"

#include "Support/KitTesting.hpp"

#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

namespace scrivet {
namespace {

using ::testing::HasSubstr;
using test::decodingMessage;

TEST(EntryID, ForTermLowerCasesAndTrims) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"Kubernetes", "term:kubernetes"},
        {"  PostgreSQL\n", "term:postgresql"},
        {"\t\u00A0Stra\u00DFe \r\n", "term:stra\u00DFe"},
        {"\u0130stanbul", "term:i\u0307stanbul"},
        {"New York", "term:new york"},
        {"\u00C9COLE", "term:\u00E9cole"},
        {"", "term:"},
        {" \n\t\u00A0\u2028", "term:"},
    };
    for (const auto& [term, raw] : rows) EXPECT_EQ(EntryID::forTerm(term).raw, raw) << term;
    EXPECT_EQ(EntryID::forTerm(" Kubernetes "), EntryID::forTerm("kubernetes"));
    EXPECT_EQ(EntryID::forTerm("x").description(), "term:x");
}

// Only forTerm() normalises. The constructor keeps blanks and capitals, so a key wrapped from
// unnormalised text does not equal the one derived from the same term.
TEST(EntryID, WrapsItsStringUnchanged) {
    EXPECT_EQ(EntryID(" term:Kubernetes ").raw, " term:Kubernetes ");
    EXPECT_NE(EntryID("term:Kubernetes"), EntryID::forTerm("Kubernetes"));
    EXPECT_NE(EntryID("term:kubernetes "), EntryID::forTerm("kubernetes"));
}

// U+00E9 and e followed by U+0301 are canonically equivalent, and equality treats them as the same
// key. The hash has to agree, or an unordered set would hold both; of the three keys inserted here
// two remain, because the unaccented one differs.
TEST(EntryID, ComposedAndDecomposedAccentsAreOneKey) {
    const EntryID composed("term:caf\u00E9");
    const EntryID decomposed("term:cafe\u0301");
    EXPECT_EQ(composed, decomposed);
    EXPECT_EQ(std::hash<EntryID>{}(composed), std::hash<EntryID>{}(decomposed));
    EXPECT_EQ(EntryID::forTerm("CAFE\u0301"), composed);
    std::unordered_set<EntryID> keys{composed, decomposed, EntryID("term:cafe")};
    EXPECT_EQ(keys.size(), 2u);
    EXPECT_NE(composed.raw, decomposed.raw); // the stored string is kept as given
}

TEST(EntryID, JsonIsAnObjectWithTheKeyRaw) {
    const EntryID id("term:caf\u00E9");
    const Json encoded = id;
    EXPECT_EQ(dumpJson(encoded), "{\"raw\":\"term:caf\u00E9\"}");
    EXPECT_EQ(encoded.get<EntryID>(), id);
    // Unknown members are ignored when reading, whereas a missing, wrongly cased, null or non-text
    // raw member is refused, as is any value that is not an object.
    EXPECT_EQ(parseJson("{\"raw\":\"x\",\"other\":1}").get<EntryID>().raw, "x");
    for (const char* bad : {"{}", "{\"Raw\":\"x\"}", "{\"raw\":1}", "{\"raw\":null}", "\"term:x\"", "[\"x\"]"}) {
        const std::string message = decodingMessage([&] { (void)parseJson(bad).get<EntryID>(); });
        EXPECT_NE(message, "no error") << bad;
        EXPECT_EQ(message.find("other error"), std::string::npos) << bad << ": " << message;
    }
    EXPECT_THAT(decodingMessage([] { (void)parseJson("{}").get<EntryID>(); }), HasSubstr("\"raw\""));
}

// Every raw value, and near misses that must not construct a case.
template <class E>
void expectExactRawValues(const std::vector<std::pair<E, std::string>>& table) {
    // Pass the complete table of an enumeration, since only the listed values are checked.
    for (const auto& [value, raw] : table) {
        EXPECT_EQ(toRaw(value), raw);
        EXPECT_EQ(fromRaw<E>(raw), value) << raw;
        EXPECT_EQ(Json(value), Json(raw));
        EXPECT_EQ(Json(raw).template get<E>(), value);
        std::string capitalised = raw;
        // Plain ASCII arithmetic, so each raw value must begin with a letter from a to z: manual
        // becomes Manual.
        capitalised[0] = static_cast<char>(capitalised[0] - 'a' + 'A');
        for (const std::string& miss : {capitalised, " " + raw, raw + " ", raw + "\n", Text::uppercased(raw), raw.substr(1)}) {
            EXPECT_EQ(fromRaw<E>(miss), std::nullopt) << miss;
            // The message has to quote the refused text, so that a bad stored value can be found
            // from the error alone.
            EXPECT_THAT(decodingMessage([&] { (void)Json(miss).template get<E>(); }), HasSubstr(miss));
        }
    }
    EXPECT_EQ(fromRaw<E>(""), std::nullopt);
    EXPECT_NE(decodingMessage([] { (void)Json(1).template get<E>(); }), "no error");
    EXPECT_NE(decodingMessage([] { (void)Json(nullptr).template get<E>(); }), "no error");
}

TEST(CoreEnumerations, RawValuesAreExactAndCaseSensitive) {
    expectExactRawValues<EntryProvenance>(
        {{EntryProvenance::manual, "manual"}, {EntryProvenance::learned, "learned"}, {EntryProvenance::imported, "imported"}});
    expectExactRawValues<TranscriptionEngine>({{TranscriptionEngine::groq, "groq"}, {TranscriptionEngine::parakeet, "parakeet"}});
    expectExactRawValues<FormattingMode>(
        {{FormattingMode::clean, "clean"}, {FormattingMode::polished, "polished"}, {FormattingMode::structured, "structured"}});
    // The arrays' order counts as well as their content; these checks fix some of their positions.
    EXPECT_EQ(allEntryProvenances[0], EntryProvenance::manual);
    EXPECT_EQ(allEntryProvenances[2], EntryProvenance::imported);
    EXPECT_EQ(allTranscriptionEngines[0], TranscriptionEngine::groq);
    EXPECT_EQ(allFormattingModes[2], FormattingMode::structured);
}

// Three steps must lead back to the start and no single step may stay in place, which together
// make one cycle through all three modes.
TEST(CoreEnumerations, NextCyclesThroughTheModes) {
    EXPECT_EQ(next(FormattingMode::clean), FormattingMode::polished);
    EXPECT_EQ(next(FormattingMode::polished), FormattingMode::structured);
    EXPECT_EQ(next(FormattingMode::structured), FormattingMode::clean);
    for (FormattingMode mode : allFormattingModes) {
        EXPECT_NE(next(mode), mode);
        EXPECT_EQ(next(next(next(mode))), mode);
    }
}

// The escapes are UTF-8 bytes: E2 80 99 is the right single quotation mark and E2 80 94 the em
// dash. A hex escape runs on over every hex digit that follows, so text starting with a to f or a
// digit right after one would need a split literal.
TEST(CoreEnumerations, DisplayTextsUseTypographicPunctuation) {
    EXPECT_EQ(displayName(TranscriptionEngine::groq), "Fast");
    EXPECT_EQ(summary(TranscriptionEngine::groq), "Cloud-accelerated for the fastest results.");
    EXPECT_EQ(displayName(TranscriptionEngine::parakeet), "Private");
    EXPECT_EQ(summary(TranscriptionEngine::parakeet), "Runs on Scrivet\xE2\x80\x99s private server.");
    EXPECT_EQ(displayName(FormattingMode::clean), "Clean");
    EXPECT_EQ(summary(FormattingMode::clean), "Lightly tidied \xE2\x80\x94 your exact words");
    EXPECT_EQ(displayName(FormattingMode::polished), "Polished");
    EXPECT_EQ(summary(FormattingMode::polished), "Grammar & flow polished \xE2\x80\x94 reads well, always prose");
    EXPECT_EQ(displayName(FormattingMode::structured), "Structured");
    EXPECT_EQ(summary(FormattingMode::structured), "Fully formatted \xE2\x80\x94 headings, lists, structure");
}

TEST(CoreEnumerations, ModelConstants) {
    EXPECT_EQ(Models::transcription, "whisper-large-v3");
    EXPECT_EQ(Models::enhancement, "openai/gpt-oss-120b");
    EXPECT_EQ(Models::enhancementReasoningEffort, "low");
}

} // namespace
} // namespace scrivet
