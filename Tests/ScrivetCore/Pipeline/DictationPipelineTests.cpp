/*
 * Pins how language codes are classified and looked up in sets, where case and the choice of - or
 * _ make no difference.
 */
#include "ScrivetCore/Pipeline/DictationPipeline.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace scrivet;

namespace {

using Ids = std::vector<std::string>;

TEST(PipelineLanguageTests, RecognizeEnglishAndCJK) {
    // An empty code counts as English, but the whole leading part has to match, so eng and fr-en
    // do not.
    for (const char* code : {"", "en", " EN_us ", "English", "en-GB"}) EXPECT_TRUE(DictationPipeline::isEnglishLang(code)) << code;
    for (const char* code : {"eng", "de", "fr-en"}) EXPECT_FALSE(DictationPipeline::isEnglishLang(code)) << code;
    for (const char* code : {"zh_Hant", "KO", "ja", "zh-CN"}) EXPECT_TRUE(DictationPipeline::isCJK(code)) << code;
    for (const char* code : {"", "zhx", "yue", "en"}) EXPECT_FALSE(DictationPipeline::isCJK(code)) << code;
}

TEST(PipelineLanguageTests, SetContainsFoldsOnlyForComparison) {
    EXPECT_TRUE(DictationPipeline::setContains(Ids{"de", "en-GB"}, "en"));
    EXPECT_FALSE(DictationPipeline::setContains(Ids{"fr", "de"}, "en"));
    EXPECT_TRUE(DictationPipeline::setContains(Ids{"pt_BR", "es"}, "pt-br"));
    EXPECT_FALSE(DictationPipeline::setContains(Ids{}, "de"));
    EXPECT_FALSE(DictationPipeline::setContains(Ids{}, "en"));
}

TEST(PipelineLanguageTests, SetPrimaryPrefersEnglish) {
    // en-GB yields plain en even from second place, while pt_BR comes back as spelled. An empty
    // set falls back to en although setContains finds nothing in it.
    EXPECT_EQ(DictationPipeline::setPrimary(Ids{"de", "en-GB"}), "en");
    EXPECT_EQ(DictationPipeline::setPrimary(Ids{"fr", "de"}), "fr");
    EXPECT_EQ(DictationPipeline::setPrimary(Ids{"pt_BR"}), "pt_BR");
    EXPECT_EQ(DictationPipeline::setPrimary(Ids{}), "en");
}

} // namespace
