/*
 * Feeds streamed tokens in and checks the text and statistics that come out. Frames go to an
 * assembler, which appends final tokens to the committed text, replaces the non-final suffix and
 * updates its aggregates; the later tests drive such aggregates directly, token by token, and then
 * through their JSON form. State builds up from call to call, so the order of the ingest calls
 * matters.
 */
#include "ScrivetCore/Pipeline/Soniox/SonioxTranscriptAssembler.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>

namespace scrivet {
namespace {

// The parameter order differs from the struct's: confidence comes last here but before the final
// flag in the initialiser, so the return line has to follow the member order.
SonioxToken token(std::string text, bool isFinal, std::optional<std::int64_t> start = std::nullopt,
                  std::optional<std::int64_t> end = std::nullopt, std::optional<std::string> language = std::nullopt,
                  std::optional<double> confidence = std::nullopt) {
    return {std::move(text), start, end, confidence, isFinal, std::move(language)};
}

TEST(SonioxTranscriptAssemblerTest, FinalTextCommitsAndTheSuffixIsReplacedEachFrame) {
    SonioxTranscriptAssembler assembler(4096);
    assembler.ingest({{token("Hel", false)}, std::nullopt, false});
    EXPECT_EQ(assembler.internalPreview(), "Hel");
    EXPECT_EQ(assembler.committedFinal(), "");
    assembler.ingest({{token("Hello", true), token(" wor", false)}, 480, false});
    EXPECT_EQ(assembler.internalPreview(), "Hello wor");
    // This frame carries no processed-audio value, so the 480 from the frame before must survive
    // it.
    assembler.ingest({{token(" world", true)}, std::nullopt, true});
    EXPECT_EQ(assembler.nonFinalSuffix(), "");
    EXPECT_EQ(assembler.committedFinal(), "Hello world");
    EXPECT_EQ(assembler.finalAudioProcMs(), 480);
    EXPECT_EQ(assembler.aggregates().finalTokenCount, 2);
}

TEST(SonioxTranscriptAssemblerTest, KeptTokensAreBoundedWhileTextAndCountsCoverAll) {
    SonioxTranscriptAssembler assembler(2);
    assembler.ingest({{token("a", true, 0, 10), token("b", true, 10, 20)}, std::nullopt, false});
    assembler.ingest({{token("c", true, 20, 30)}, std::nullopt, false});
    ASSERT_EQ(assembler.finalTokens().size(), 2u);
    // The bound keeps the first tokens, not the latest: "c" is left out of the list but still
    // reaches the text, the count and the end time.
    EXPECT_EQ(assembler.finalTokens()[1].text, "b");
    EXPECT_EQ(assembler.committedFinal(), "abc");
    EXPECT_EQ(assembler.aggregates().finalTokenCount, 3);
    EXPECT_EQ(assembler.aggregates().maxEndMs, 30);
}

TEST(SonioxTokenAggregatesTest, MonotonicityAndExtremes) {
    struct Case {
        std::vector<SonioxToken> tokens;
        bool violated;
        std::optional<std::int64_t> minStart, maxEnd;
    };
    // A violation is a start below the one before it (200 after 300) or an end below its own start
    // (400 under 500). Equal starts pass, so does an end that moves back from 20 to 15, and a
    // token without a start can't violate the order.
    const std::vector<Case> cases = {
        {{token("", true, 100), token("", true, 300), token("", true, 200)}, true, 100, std::nullopt},
        {{token("", true, 500, 400)}, true, 500, 400},
        {{token("", true, std::numeric_limits<std::int64_t>::min())}, false, std::numeric_limits<std::int64_t>::min(), std::nullopt},
        {{token("", true, 10, 20), token("", true, 10, 15), token("", true, std::nullopt, 90)}, false, 10, 90},
        {{token("", true, std::nullopt, 5), token("", true, 7, 6)}, true, 7, 6},
    };
    for (const auto& c : cases) {
        SonioxTokenAggregates a;
        for (const auto& t : c.tokens) a.ingest(t);
        EXPECT_EQ(a.monotonicityViolated, c.violated);
        EXPECT_EQ(a.minStartMs, c.minStart);
        EXPECT_EQ(a.maxEndMs, c.maxEnd);
    }
}

TEST(SonioxTokenAggregatesTest, LanguagesCountByBaseCodeAndTiesSortFirst) {
    SonioxTokenAggregates a;
    // Codes lose outer spaces and tabs, are cut at the first '-' or '_' and lowercased. "-x" and
    // "" leave nothing and aren't counted, while the newline in "fr\n" stays.
    for (const char* language : {"en", "EN-us", "de", "de", "PT_BR", "-x", " \tfr\n", ""}) {
        a.ingest(token("", true, std::nullopt, std::nullopt, std::string(language)));
    }
    a.ingest(token("", true, std::nullopt, std::nullopt, std::nullopt, 0.5));
    a.ingest(token("", true, std::nullopt, std::nullopt, std::nullopt, 1.0));
    EXPECT_EQ(a.languageTokenCounts, (std::map<std::string, std::int64_t>{{"de", 2}, {"en", 2}, {"fr\n", 1}, {"pt", 1}}));
    EXPECT_EQ(a.dominantLanguage(), "de");
    // Only tokens that carry a confidence enter the mean: (0.5 + 1.0) / 2 = 0.75, undiluted by the
    // eight language tokens.
    EXPECT_EQ(a.meanConfidence(), 0.75);
    EXPECT_EQ(SonioxTokenAggregates().meanConfidence(), std::nullopt);
    EXPECT_EQ(SonioxTokenAggregates().dominantLanguage(), std::nullopt);

    struct Code {
        std::string in, out;
    };
    for (const auto& c : std::vector<Code>{{"EN_us", "en"}, {"-en", ""}, {"", ""}, {" ÉS-mx\t", "és"}, {"zh-Hant-TW", "zh"}}) {
        EXPECT_EQ(SonioxTokenAggregates::baseLanguageCode(c.in), c.out) << c.in;
    }
}

TEST(SonioxTokenAggregatesTest, StoredFormIsLenientOnReading) {
    SonioxTokenAggregates a;
    a.ingest(token("", true, 40, 90, "en", 0.5));
    const Json stored = a;
    EXPECT_EQ(stored.dump(),
              R"({"confidenceCount":1,"confidenceSum":0.5,"finalTokenCount":1,"languageTokenCounts":{"en":1},"lastStartMs":40,"maxEndMs":90,"minStartMs":40,"monotonicityViolated":false})");
    EXPECT_EQ(stored.get<SonioxTokenAggregates>(), a);

    struct Case {
        std::string stored;
        std::int64_t lastStart;
    };
    // A record without lastStartMs takes minStartMs in its place; with neither, it gets the
    // smallest integer, below which no later start can fall.
    for (const auto& c : std::vector<Case>{{R"({"minStartMs":40})", 40},
                                           {R"({})", std::numeric_limits<std::int64_t>::min()},
                                           {R"({"minStartMs":40,"lastStartMs":70})", 70}}) {
        EXPECT_EQ(Json::parse(c.stored).get<SonioxTokenAggregates>().lastStartMs, c.lastStart) << c.stored;
    }
    EXPECT_THROW((void)Json::parse(R"({"finalTokenCount":"3"})").get<SonioxTokenAggregates>(), ScrivetError);
    EXPECT_THROW((void)Json::parse(R"([])").get<SonioxTokenAggregates>(), ScrivetError);
}

} // namespace
} // namespace scrivet
