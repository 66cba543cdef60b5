/*
 * Tests how two transcripts of the same speech are merged: an unbiased one, and a biased one that
 * may contain vocabulary terms. reconcile keeps the unbiased text and swaps in a term where an
 * unknown heard word sounds like it, while reconcileUnion keeps the biased text and takes back
 * terms the heard words do not support. The helpers beneath them, word alignment, whole-word
 * replacement and tokens with byte ranges, are tested on their own. Two of these, alignment and
 * tokens, are also compared with slow, plain reference versions written here. An oracle stands in
 * for the dictionary that tells real words from misheard ones.
 */
#include "ScrivetCore/Pipeline/ASRReconciler.hpp"
#include "ScrivetCore/Words/FullDistanceTable.hpp"
#include "ScrivetCore/Words/Tokenizer.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <set>

using namespace scrivet;
namespace AR = scrivet::ASRReconciler;
using Result = AR::Result;
using Replacement = AR::Replacement;

namespace {

// An oracle that knows a fixed set of words and counts its calls.
struct Oracle {
    // "cuber" is listed but "netties" is not, which gives the split-term tests a pair with one
    // real and one unknown word.
    std::set<std::string> known{"we", "deployed", "today", "use", "daily", "their", "is", "the", "cuber", "a", "it"};
    // Shared, so that calls made through copies of the returned function still reach the count the
    // test reads.
    std::shared_ptr<int> calls = std::make_shared<int>(0);
    RealWordTest test() const {
        // The set is captured by value, so the function stays valid after its Oracle is gone. The
        // lookup is exact and case-sensitive.
        return [known = known, calls = calls](const std::string& word) {
            ++*calls;
            return known.count(word) > 0;
        };
    }
};

class Reconcile : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so the call count starts at zero every time.
    Oracle oracle;
};

TEST_F(Reconcile, NothingToDoReturnsTheUnbiasedText) {
    auto isReal = oracle.test();
    // An empty unbiased text stays empty, even though the biased text holds a listed term.
    EXPECT_EQ(AR::reconcile("", "Kubernetes", {"Kubernetes"}, isReal), (Result{"", {}}));
    EXPECT_EQ(AR::reconcile("we use cooburnetties", "we use Kubernetes", {}, isReal),
              (Result{"we use cooburnetties", {}}));
    // A term of two words is not adopted, so a list holding nothing else acts like an empty one.
    EXPECT_EQ(AR::reconcile("we use cooburnetties", "we use New York", {"New York"}, isReal),
              (Result{"we use cooburnetties", {}}));
}

TEST_F(Reconcile, AdoptsTheCanonicalForASoundAlikeNonWord) {
    auto result = AR::reconcile("we deployed cooburnetties today", "we deployed Kubernetes today", {"Kubernetes"},
                                oracle.test());
    EXPECT_EQ(result, (Result{"we deployed Kubernetes today", {{"cooburnetties", "Kubernetes"}}}));
    // One call for four words: the three that agree in both texts are never looked up.
    EXPECT_EQ(*oracle.calls, 1);
}

TEST_F(Reconcile, KnownWordsAndRepeatedFormsStay) {
    auto isReal = oracle.test();
    // "their" lines up with "Thayer", but the oracle knows it, so the heard word wins.
    EXPECT_EQ(AR::reconcile("ask their team", "ask Thayer team", {"Thayer"}, isReal).replacements.size(), 0u);
    // The heard word occurs twice (once capitalised): neither is replaced.
    auto twice = AR::reconcile("Cooburnetties and cooburnetties", "Cooburnetties and Kubernetes", {"Kubernetes"}, isReal);
    EXPECT_EQ(twice, (Result{"Cooburnetties and cooburnetties", {}}));
}

TEST_F(Reconcile, FirstCanonicalOfAKeyWins) {
    // The two spellings differ only in case and share one key. The first listed is written, not
    // the second and not the lower-case form in the biased text.
    auto result = AR::reconcile("we use cooburnetties", "we use kubernetes", {"KuberNetes", "Kubernetes"}, oracle.test());
    EXPECT_EQ(result, (Result{"we use KuberNetes", {{"cooburnetties", "KuberNetes"}}}));
}

TEST_F(Reconcile, SplitTermIsConsolidated) {
    // Two heard words stand against one biased word here, so the pair is replaced as a unit and
    // reported as one replacement.
    auto result = AR::reconcile("we use cuber netties daily", "we use Kubernetes daily", {"Kubernetes"}, oracle.test());
    EXPECT_EQ(result, (Result{"we use Kubernetes daily", {{"cuber netties", "Kubernetes"}}}));
    // The pair is only found with a single blank between its words.
    auto broken = AR::reconcile("we use cuber\nnetties daily", "we use Kubernetes daily", {"Kubernetes"}, oracle.test());
    EXPECT_EQ(broken.replacements.size(), 0u);
}

TEST_F(Reconcile, CanonicalIsWrittenLiterally) {
    // "$1" and the backslash would have a meaning in a regex replacement pattern; here they must
    // come out unchanged.
    auto result = AR::reconcile("pay cooburnetties now", "pay Kube$1\\rnetes now", {"Kube$1\\rnetes"}, oracle.test());
    EXPECT_EQ(result.text, "pay Kube$1\\rnetes now");
}

TEST_F(Reconcile, SplitConsolidationRules) {
    auto isReal = oracle.test();
    // One real word in the pair is allowed: "cuber" is known, "netties" is not.
    EXPECT_TRUE(AR::isSplitConsolidation({"cuber", "netties"}, "Kubernetes", isReal));
    EXPECT_FALSE(AR::isSplitConsolidation({"cuber"}, "Kubernetes", isReal));
    EXPECT_FALSE(AR::isSplitConsolidation({"their", "today"}, "Thayertoday", isReal)); // both real
    EXPECT_FALSE(AR::isSplitConsolidation({"koobernetis", "x"}, "Kubernetes", isReal)); // one part alone is close
    // Apart from case, the first part already equals the term, so there is no split to join.
    EXPECT_FALSE(AR::isSplitConsolidation({"kubernetes", "x"}, "Kubernetes", isReal));
    EXPECT_FALSE(AR::isSplitConsolidation({"zap", "quill"}, "Kubernetes", isReal)); // the pair is too far
}

TEST(WholeWord, ReplacementMatchesWholeWordsOnly) {
    EXPECT_EQ(AR::replaceUniqueWholeWord("use sequel, ok", "sequel", "SQL"), "use SQL, ok");
    // The search ignores case, and the brackets around the match are kept.
    EXPECT_EQ(AR::replaceUniqueWholeWord("use (Sequel)", "sequel", "SQL"), "use (SQL)");
    EXPECT_EQ(AR::replaceUniqueWholeWord("many sequels", "sequel", "SQL"), std::nullopt);
    // A digit continues a word just as a letter does, so "sequel2" is no match.
    EXPECT_EQ(AR::replaceUniqueWholeWord("sequel2 here", "sequel", "SQL"), std::nullopt);
    // Two matches are ambiguous, which gives nullopt just like no match at all.
    EXPECT_EQ(AR::replaceUniqueWholeWord("sequel and sequel", "sequel", "SQL"), std::nullopt);
    // The searched word may itself begin and end with punctuation; its brackets are matched
    // literally and replaced with it.
    EXPECT_EQ(AR::replaceUniqueWholeWord("a.b? (x)", "(x)", "y"), "a.b? y");
    // This variant replaces every match, and "$0" is written as plain text. Without a match it
    // returns the input rather than nullopt.
    EXPECT_EQ(AR::replaceWholeWord("sequel and Sequel, sequels", "sequel", "$0"), "$0 and $0, sequels");
    EXPECT_EQ(AR::replaceWholeWord("none here", "sequel", "SQL"), "none here");
}

TEST(Align, PrefersMatchThenSubstitutionThenInsertion) {
    using namespace AR::AlignOps;
    // Deleting "x", matching "a" and inserting "y" would also cost 2, but on a tie the two
    // substitutions win.
    EXPECT_EQ(AR::align({"x", "a"}, {"a", "y"}), (std::vector<AR::AlignOp>{Sub{0, 0}, Sub{1, 1}}));
    // Ties are settled from the end: "b" pairs with the later "y", which leaves "x" as the
    // insertion before it.
    EXPECT_EQ(AR::align({"a", "b", "c"}, {"a", "x", "y", "c"}),
              (std::vector<AR::AlignOp>{Match{0, 0}, Insert{1}, Sub{1, 2}, Match{2, 3}}));
    EXPECT_EQ(AR::align({"a", "b"}, {"b"}), (std::vector<AR::AlignOp>{Delete{0}, Match{1, 0}}));
    EXPECT_EQ(AR::align({}, {"a"}), (std::vector<AR::AlignOp>{Insert{0}}));
    EXPECT_TRUE(AR::align({}, {}).empty());
}

// The alignment worked out over the whole distance table, as a reference for the banded one.
std::vector<AR::AlignOp> fullTableAlign(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    using namespace AR::AlignOps;
    const std::size_t n = a.size();
    const std::size_t m = b.size();
    // Cell (i, j) is the distance between the first i words of a and the first j words of b, hence
    // the i - 1 and j - 1 when words are compared.
    const auto d = scrivet::testing::fullDistanceTable(n, m, [&](std::size_t i, std::size_t j) { return a[i - 1] == b[j - 1]; });
    std::vector<AR::AlignOp> ops;
    std::size_t i = n;
    std::size_t j = m;
    // Walks back from the last cell to (0, 0). The order of the branches is the tie rule: match,
    // substitution, insertion, deletion. Equal words can be matched without a look at the table,
    // since that never costs more than another step.
    while (i > 0 || j > 0) {
        if (i > 0 && j > 0 && a[i - 1] == b[j - 1]) ops.emplace_back(Match{--i, --j});
        else if (i > 0 && j > 0 && d[i][j] == d[i - 1][j - 1] + 1) ops.emplace_back(Sub{--i, --j});
        else if (j > 0 && (i == 0 || d[i][j] == d[i][j - 1] + 1)) ops.emplace_back(Insert{--j});
        else ops.emplace_back(Delete{--i});
    }
    // The walk collected the operations from last to first.
    std::reverse(ops.begin(), ops.end());
    return ops;
}

TEST(Align, AgreesWithTheWholeTable) {
    // A fixed seed, so every run draws the same lists and a failure can be repeated.
    std::mt19937 random(5);
    // Half the words from a small vocabulary, so that ties are common, half from a larger one.
    const std::vector<std::string> vocabulary{"a", "b", "c", "d", "A"};
    // "a" and "A" are both in the vocabulary and the reference compares exactly, so an alignment
    // that ignored case would be caught.
    const auto words = [&](std::size_t count) {
        std::vector<std::string> list;
        for (std::size_t k = 0; k < count; ++k) {
            if (random() % 2 == 0) list.push_back(vocabulary[random() % vocabulary.size()]);
            else list.push_back("w" + std::to_string(random() % 60));
        }
        return list;
    };
    // Lengths and edit counts from none to past the first band, and unrelated lists.
    for (const std::size_t length : {0, 1, 3, 16, 33, 100, 300}) {
        for (const std::size_t edits : {0, 1, 4, 20, 60, 1000}) {
            for (int round = 0; round < 3; ++round) {
                const auto first = words(length);
                // 1000 is a marker, not a count: it asks for an unrelated second list, up to 29
                // words longer than the first, and the edit loop is skipped.
                auto second = edits == 1000 ? words(random() % (length + 30)) : first;
                for (std::size_t k = 0; edits != 1000 && k < edits; ++k) {
                    // May equal the size, where an insertion is valid but an erase or overwrite is
                    // not. Such draws change nothing, so fewer than the given number of edits may
                    // happen.
                    const auto at = random() % (second.size() + 1);
                    const auto kind = random() % 3;
                    if (kind == 0) second.insert(second.begin() + static_cast<std::ptrdiff_t>(at), words(1).front());
                    else if (at < second.size() && kind == 1) second.erase(second.begin() + static_cast<std::ptrdiff_t>(at));
                    else if (at < second.size()) second[at] = words(1).front();
                }
                // A stretch moved elsewhere: the alignment leaves the main diagonal though the lengths agree.
                if (round == 2 && edits < second.size()) {
                    // The start is at most size - edits, so the block always ends inside the list.
                    // It is copied before the erase, and its new place is drawn from the shortened
                    // list.
                    const auto from = static_cast<std::ptrdiff_t>(random() % (second.size() - edits + 1));
                    const std::vector<std::string> block(second.begin() + from, second.begin() + from + static_cast<std::ptrdiff_t>(edits));
                    second.erase(second.begin() + from, second.begin() + from + static_cast<std::ptrdiff_t>(edits));
                    second.insert(second.begin() + static_cast<std::ptrdiff_t>(random() % (second.size() + 1)), block.begin(), block.end());
                }
                // Compares the operations themselves, not just their cost, so ties must be broken
                // the same way too.
                EXPECT_EQ(AR::align(first, second), fullTableAlign(first, second))
                    << "length " << length << ", edits " << edits;
            }
        }
    }
}

TEST(RangedTokens, CoreAndFullRanges) {
    auto tokens = AR::tokenizedWithRanges("\u201CHi,\u201D - \u2014 it's");
    ASSERT_EQ(tokens.size(), 3u);
    EXPECT_EQ(tokens[0].core, "Hi");
    // Offsets count bytes: the opening quote takes 0 to 3, "Hi" 3 to 5, the comma 5 to 6 and the
    // closing quote 6 to 9. The lone dash U+2014 trims to nothing and gives no token, while the
    // hyphen stays.
    EXPECT_EQ(tokens[0].coreRange, (AR::TextRange{3, 5}));
    EXPECT_EQ(tokens[0].fullRange, (AR::TextRange{0, 9}));
    EXPECT_EQ(tokens[1].core, "-");
    EXPECT_EQ(tokens[2].core, "it's");
}

// Tokens follow the plain rule over Text's characters (grapheme clusters): runs of characters whose
// first code point is no white space, each with its core trimmed as words are, on texts that mix
// ASCII with other scripts, marks on white space and on ASCII, CR LF beside other text, broken bytes.
TEST(RangedTokens, FollowThePlainRuleOverCharacters) {
    const auto plainTokens = [](std::string_view text) {
        std::vector<AR::RangedToken> tokens;
        std::size_t offset = 0;
        std::optional<std::size_t> runStart;
        // Does nothing when no run is open, so leading and repeated white space needs no special
        // case.
        const auto close = [&](std::size_t runEnd) {
            if (!runStart) return;
            const std::string_view core = Tokenizer::trimmedEdges(text.substr(*runStart, runEnd - *runStart));
            if (!core.empty()) {
                // The core is a view into text, so the pointer difference is its byte offset.
                const auto begin = static_cast<std::size_t>(core.data() - text.data());
                tokens.push_back({std::string(core), AR::TextRange{begin, begin + core.size()}, AR::TextRange{*runStart, runEnd}});
            }
            runStart.reset();
        };
        for (std::string_view character : Text::graphemes(text)) {
            // A character without a code point counts as U+FFFD, which is not white space, so
            // broken bytes belong to a token.
            if (Text::isWhiteSpace(Text::firstCodePoint(character).value_or(U'\uFFFD'))) close(offset);
            else if (!runStart) runStart = offset;
            offset += character.size();
        }
        // Closes a run that reaches the end of the text with no white space after it.
        close(text.size());
        return tokens;
    };
    const std::vector<std::string> fragments{"a", "Z", " ", "\r", "\n", "\r\n", "'", ",", "\u00E9", "e\u0301",
                                             " \u0301", "\u0301", "\u00A0", "\u3000", "\u2014", "\u6771\u4EAC",
                                             "\U0001F469\u200D\U0001F4BB", "\xff", "\xc3", "\u2028", "\t", "\r\u0301"};
    std::vector<std::string> texts{"\u201CHi,\u201D - \u2014 it's", "Caf\u00E9 na\u00EFve, co-op \u6771\u4EAC.\r\n"};
    // Takes fragments three at a time so that neighbours can fuse: "\r" before "\n" becomes one
    // character, as does "a" before U+0301.
    for (const auto& x : fragments)
        for (const auto& y : fragments)
            for (const auto& z : fragments) texts.push_back(x + y + z);
    for (const std::string& text : texts) EXPECT_EQ(AR::tokenizedWithRanges(text), plainTokens(text)) << text;
}

struct UnionCase {
    const char* name;
    std::string unbiased;
    std::string biased;
    std::string text;
    // Lists adopted terms only, in their canonical spelling even where the text keeps the biased
    // one. A term that was taken back leaves no entry.
    std::vector<Replacement> replacements;
};

class Union : public ::testing::TestWithParam<UnionCase> {};

TEST_P(Union, ChecksEverySpeculativeTerm) {
    Oracle oracle;
    const auto& c = GetParam();
    // "New York" is in the list to show that a term of two words does not disturb the others.
    auto result = AR::reconcileUnion(c.unbiased, c.biased, {"Kubernetes", "Kestrel", "New York"}, oracle.test());
    EXPECT_EQ(result, (Result{c.text, c.replacements}));
}

// The outcome depends on how many heard words face how many terms. One unknown sound-alike keeps
// the term; a known word such as "their" returns, with the biased comma kept. A term facing
// nothing is removed with one neighbouring blank. Two words against two terms are left as they
// are, but three words against one term come back. Differences that involve no term, like the
// dropped "really", are not repaired.
INSTANTIATE_TEST_SUITE_P(
    Cases, Union,
    ::testing::Values(
        UnionCase{"AdoptedTermKeepsTheBiasedSpelling", "we use cooburnetties daily", "we use KUBERNETES daily",
                  "we use KUBERNETES daily", {{"cooburnetties", "Kubernetes"}}},
        UnionCase{"KnownHeardWordIsRestoredWithPunctuation", "we use their daily", "we use Kubernetes, daily",
                  "we use their, daily", {}},
        UnionCase{"InsertedTermAtStartGoesWithTheBlankAfterIt", "we use it", "Kestrel we use it", "we use it", {}},
        UnionCase{"InsertedTermInTheMiddleGoesWithTheBlankBeforeIt", "we use it", "we use Kestrel it", "we use it", {}},
        UnionCase{"AdjacentInsertedTermsMerge", "we use it", "Kestrel Kubernetes we use it", "we use it", {}},
        UnionCase{"EmptyUnbiasedRemovesEveryTermAndTrims", "", " Kestrel and Kubernetes. ", "and", {}},
        UnionCase{"SubstitutionWithInsertionRestores", "we use cooburnetties daily", "we use Kestrel Kubernetes daily",
                  "we use cooburnetties daily", {}},
        UnionCase{"TwoSubstitutionsStay", "we use zork blat daily", "we use Kestrel Kubernetes daily",
                  "we use Kestrel Kubernetes daily", {}},
        UnionCase{"ThreeWordsComeBack", "we use cube or net daily", "we use Kubernetes daily",
                  "we use cube or net daily", {}},
        UnionCase{"MissingWordsStayMissing", "we really use it", "we use it", "we use it", {}},
        UnionCase{"OnlyPunctuation", "we use it", " ... \u2014 ", " ... \u2014 ", {}}));

TEST(UnionInputs, WithoutSingleWordTermsTheBiasedTextIsUntouched) {
    Oracle oracle;
    // The blanks at both ends survive, unlike in the case with an empty unbiased text, whose
    // result is trimmed.
    EXPECT_EQ(AR::reconcileUnion("a b", "  Kestrel b ", {}, oracle.test()), (Result{"  Kestrel b ", {}}));
    EXPECT_EQ(AR::reconcileUnion("a b", "  Kestrel b ", {"New York"}, oracle.test()), (Result{"  Kestrel b ", {}}));
}

} // namespace
