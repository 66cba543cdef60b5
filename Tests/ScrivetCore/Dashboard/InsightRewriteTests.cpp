/*
 * Checks the text edits behind the word suggestions: putting an option in place of a weak word,
 * choosing which text a rewrite starts from, and blanking a word for a practice prompt. They share
 * one matching rule, whole words in any letter case. Where nothing matches, a preview gives back
 * its sentence unchanged, while a prompt gives no value, so callers must expect both.
 */
#include "ScrivetCore/Dashboard/InsightRewrite.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace scrivet {
namespace {

TEST(InsightPreview, ReplacesWholeWordsCaseMatchedOrRemovesThem) {
    struct Case {
        std::string sentence, weak, option, expected;
    };
    // The matched word sets the case of the option: "GOOD" raises the whole of "great", "Good"
    // only its first letter, and "good" leaves it as written. An option of drop or remove, in any
    // case and with or without parentheses or outer spaces, deletes the word instead. Only spaces
    // are tidied after that, so "Call me, just." keeps its comma and becomes "Call me,.".
    const Case cases[] = {
        {"The results were good, really good.", "good", "strong", "The results were strong, really strong."},
        // Case matching never lowers letters the option has.
        {"The results were good, really good.", "good", "Strong", "The results were Strong, really Strong."},
        {"Good work. goodness!", "good", "great", "Great work. goodness!"},
        {"GOOD NEWS", "good", "great", "GREAT NEWS"},
        {"I said so.", "I", "we", "WE said so."},          // a one-letter capital is all capitals
        {"iPhone sales", "iphone", "handset", "handset sales"}, // first letter small: as written
        {"Élan vital", "élan", "verve", "Verve vital"},
        {" Good ", "good", "great", " Great "},
        // Removals, with the spaces tidied.
        {"I just think so.", "just", "(drop)", "I think so."},
        {"I just think so.", "just", "Drop", "I think so."},
        {"I just think so.", "just", " remove ", "I think so."},
        {"I just think so.", "just", "(remove)", "I think so."},
        {"Call me, just.", "just", "drop", "Call me,."},
        {"Just  do it", "just", "drop", "do it"},
        // Nothing applies: the sentence unchanged, double spaces included.
        {"It  was  fine.", "just", "drop", "It  was  fine."},
        {"It was good.", "good", "", "It was good."},
        {"It was good.", "good", "  ", "It was good."},
        {"It was good.", "  ", "great", "It was good."},
        {"goodness gracious", "good", "great", "goodness gracious"},
        // Metacharacters are literal, in the pattern and in the option.
        {"exg and e.g here", "e.g", "for example", "exg and for example here"},
        {"it costs money", "money", "$1 and \\0", "it costs $1 and \\0"},
        {"a (b) c", "(b)", "x", "a (b) c"}, // no word boundary before "("
    };
    for (const auto& c : cases)
        EXPECT_EQ(insightPreview(c.sentence, c.weak, c.option), c.expected) << c.sentence << " / " << c.weak << " / " << c.option;
}

TEST(InsightRewrite, PrefersTheSpanThenTheBackendRewriteThenTheWeakWord) {
    const std::string before = "That was a very good idea.";
    struct Case {
        InsightExample example;
        std::string expected;
    };
    // The option replaces the whole span, so with "very good" the "very" goes too. Without a
    // usable span or backend rewrite only "good" is replaced and "very" stays. Blank texts count
    // as absent at both steps.
    const Case cases[] = {
        {{before, "very good", "Ignored rewrite."}, "That was a superb idea."},
        {{before, " \t", "That was a fine idea."}, "That was a fine idea."},
        {{before, std::nullopt, "That was a fine idea."}, "That was a fine idea."},
        {{before, "", " \t"}, "That was a very superb idea."},
        {{before, std::nullopt, std::nullopt}, "That was a very superb idea."},
    };
    for (const auto& c : cases) EXPECT_EQ(insightRewrite(c.example, "good", "superb"), c.expected);
}

TEST(ClozePrompt, BlanksTheSpanAsAWholeWordOfTheTrimmedSentence) {
    struct Case {
        std::string sentence;
        std::optional<std::string> span;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"  I finally nailed it.  ", "nailed", "I finally ____ it."},
        {"  I finally nailed it.  ", "Nailed", "I finally ____ it."},
        {"I finally nailed it.", "nail", std::nullopt},
        {"   ", "nailed", std::nullopt},
        {"I finally nailed it.", std::nullopt, std::nullopt},
        {"I finally nailed it.", " \n", std::nullopt},
    };
    for (const auto& c : cases) {
        // The word is "nailed" in every case, so the cases without a usable span show that the
        // prompt never falls back to the word itself.
        ReviewItem item{"nailed", std::nullopt, c.sentence, c.span, 0, std::nullopt};
        EXPECT_EQ(clozePrompt(item), c.expected) << c.sentence;
    }
    // The blank has a fixed form: unlike a replacement it takes over nothing from the capital of
    // "Good".
    EXPECT_EQ(clozeBlank("Good job", "good"), "____ job");
}

} // namespace
} // namespace scrivet
