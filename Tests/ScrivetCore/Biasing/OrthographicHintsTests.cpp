/*
 * Checks the hints found by spelling alone: terms whose written form stands in the draft exactly
 * or with about a third of its characters changed. The first tests fix the normalisation and the
 * word runs, called spans, that forms are compared with. Small cases then pin the trust, length,
 * distance, duplicate and ranking rules. Last, a plain function that compares each form with each
 * span serves as the reference for random dictionaries and drafts, and orthographicCandidateHints
 * must return equal lists, order included.
 */
#include "PlainRanking.hpp"
#include "TermBiasFixtures.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ScrivetCore/Words/Tokenizer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <unordered_set>

namespace scrivet {
namespace {

using namespace testing::bias;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;

// Reduces the result to names in rank order. `cjk` makes single characters the units of a span
// instead of whole words.
std::vector<std::string> hinted(std::string_view draft, std::vector<DictionaryEntry> entries, bool cjk = false) {
    return canonicalsOf(applier().orthographicCandidateHints(draft, dictionaryOf(std::move(entries)), cjk));
}

TEST(OrthoNormalize, ComposesLowersAndKeepsLettersAndNumbers) {
    EXPECT_EQ(DictionaryApplier::orthoNormalize("Cafe\u0301-Bar, 2!"), "caf\u00E9bar2");
    EXPECT_EQ(DictionaryApplier::orthoNormalize("東京 タワー"), "東京タワー");
    EXPECT_THAT(DictionaryApplier::orthoSpans("Ab, cd ef gh ij", false),
                UnorderedElementsAre("ab", "cd", "ef", "gh", "ij", "abcd", "cdef", "efgh", "ghij", "abcdef", "cdefgh",
                                     "efghij", "abcdefgh", "cdefghij"));
    EXPECT_THAT(DictionaryApplier::orthoSpans("東京東", true), UnorderedElementsAre("東", "京", "東京", "京東", "東京東"));
    EXPECT_THAT(DictionaryApplier::orthoSpans("—", true), IsEmpty());
}

// The rule written plainly over Text's characters: NFC, lower-cased, the characters whose first
// code point is alphabetic or numeric kept; for texts of many scripts, marks, joiners, CR LF and
// broken bytes.
TEST(OrthoNormalize, KeepsTheCharactersThePlainRuleKeeps) {
    const std::vector<std::string> fragments{
        "a", "Z", "9", " ", "\r\n", "\r", "-", "\u00E9", "e\u0301", "\u0301", "\u00DF", "\u1E9E", "\u0130",
        "\u03A3", "\u039F", "\u00C5", "A\u030A", "\u6771", "\u30BF\u30FC", "\uAC00\u11A8", "\u1100\u1161",
        "\u0915\u094D\u0937", "\u093F", "\U0001F469\u200D\U0001F4BB", "\U0001F1E9\U0001F1EA", "\u200D",
        "\u0600\u0661", "\u00B2", "\u2167", "\xff", "\xc3", "\u00A0", "\u02B0"};
    // Composes and lower-cases the full text before splitting it, because both can depend on
    // neighbouring characters. A character is kept or dropped as a whole, marks included, by its
    // first code point; one without a readable code point falls back to U+FFFD, which is neither
    // letter nor number.
    const auto plain = [](const std::string& text) {
        std::string out;
        const auto lowered = Text::lowercased(Text::nfc(text));
        for (const auto character : Text::graphemes(lowered)) {
            const auto first = Text::firstCodePoint(character).value_or(U'\uFFFD');
            if (Text::isAlphabetic(first) || Text::isNumeric(first)) out += character;
        }
        return out;
    };
    // Joined without separators so that neighbours interact: a combining third piece attaches to
    // what the second one ends with.
    for (const auto& x : fragments)
        for (const auto& y : fragments)
            for (const auto& z : {std::string("\u00E9"), std::string("b"), std::string("\u0308")}) {
                const auto text = x + y + z;
                EXPECT_EQ(DictionaryApplier::orthoNormalize(text), plain(text)) << text;
            }
}

// The spans of a draft are its runs of one to four words joined by spaces, normalised whole: words
// normalised one by one must give the same, whatever characters meet at the spaces (cased by
// context, combining, extending, prepended, joined, or not well-formed).
TEST(OrthoSpans, AreTheNormalisedRunsOfUpToFourWords) {
    const std::string_view drafts[]{
        "Ab, cd ef gh ij",
        "Gr\u00FC\u00DFe an M\u00FCller und \u00C9cole, na\u00EFve Stra\u00DFe",
        "\u0130stanbul \u0130 I\u0307 \u0149 \u01F0 \u00DF \u1E9E",
        "\u039F\u0394\u039F\u03A3 \u03A3\u039F\u03A6\u039F\u03A3 \u03A3 a\u03A3 \u03A3b",
        "e\u0301cole \u0301abc caf\u00E9 cafe\u0301 \u0327c",
        "\u093F\u0915 \u0915\u093F \u0915\u094D \u0937",
        "\u0600\u0661\u0662 \u0661 abc\u0600 x",
        "a\u200D b \u200Dc \U0001F469\u200D \U0001F4BB \U0001F1E9 \U0001F1EA",
        "\xC3 abc \xC3\xA9 \x80x \xCB\xBF \xCC\x80 y\xCC",
        "\u00AD\u00E9 \u00A0x \u02B0h \u02FF \u00C0\u00C1\u00C2 42 \u00B2",
        "\u6771\u4EAC \u30BF\u30EF\u30FC \uAC00\u11A8 \u1100 \u1161",
    };
    for (const auto draft : drafts) {
        const auto words = Tokenizer::words(draft);
        std::vector<std::string> expected;
        // Joins with spaces first and normalises the joined text, which is the definition; the
        // four-word limit is the same as in the spans above.
        for (std::size_t start = 0; start < words.size(); ++start) {
            std::string joined;
            for (std::size_t length = 1; length <= 4 && start + length <= words.size(); ++length) {
                joined += (length > 1 ? " " : "") + words[start + length - 1];
                if (auto span = DictionaryApplier::orthoNormalize(joined); !span.empty()) expected.push_back(std::move(span));
            }
        }
        // A span that occurs several times in the draft is expected once, and the unordered
        // matcher counts repeats, so duplicates have to go.
        std::sort(expected.begin(), expected.end());
        expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
        EXPECT_THAT(DictionaryApplier::orthoSpans(draft, false), UnorderedElementsAreArray(expected)) << draft;
    }
}

TEST(OrthographicHints, HintTrustedTermsWrittenInTheDraft) {
    // Nothing is left of this draft once punctuation is removed.
    EXPECT_THAT(hinted("... !!", {manual("Grafana")}), IsEmpty());
    const auto hints = applier().orthographicCandidateHints(
        "wir nutzen grafana täglich", dictionaryOf({manual("Grafana", {"graf", "grafna", "gráfana", "gf"})}), false);
    ASSERT_EQ(hints.size(), 1u);
    // Three of the four variants are carried, in order, and the trust is high. Unlike the other
    // rankings, this one does not fill in where the term was heard.
    EXPECT_EQ(hints[0], (CleanupHint{"Grafana", std::nullopt, {"graf", "grafna", "gr\u00E1fana"}, HintTrust::high, {},
                                     std::nullopt, std::nullopt, std::nullopt}));
    // The bar for learned entries is 0.6 inclusive: 0.59 fails, 0.6 passes. Pinning lifts an entry
    // over it whatever its score, here 0.1.
    EXPECT_THAT(hinted("wir nutzen grafana", {learned("Grafana", 0.59)}), IsEmpty());
    EXPECT_THAT(hinted("wir nutzen grafana", {learned("Grafana", 0.6)}), ElementsAre("Grafana"));
    auto pinned = learned("Grafana", 0.1);
    pinned.pinnedReplacement = true;
    EXPECT_THAT(hinted("wir nutzen grafana", {pinned}), ElementsAre("Grafana"));
}

TEST(OrthographicHints, FindFormsAcrossWordBoundariesAndPunctuation) {
    // Both sides normalise to "foobar": the comma and space in the draft, the hyphen in the term.
    EXPECT_THAT(hinted("on a vu foo, bar hier", {manual("Foo-Bar")}), ElementsAre("Foo-Bar"));
}

TEST(OrthographicHints, CompareOnlyFormsLongEnoughForTheScript) {
    // Two letters are below the minimum of three outside CJK mode, even for an exact match. The
    // variant is long enough, and its distance of 1/3 stays within the limit of 0.34.
    EXPECT_THAT(hinted("io es una luna", {manual("Io")}), IsEmpty());
    EXPECT_THAT(hinted("io es una luna", {manual("Io", {"Ioo"})}), ElementsAre("Io")) << "ioo is 1 of 3 from io";
    // In CJK mode the minimum is two characters, so the one-character term gives no hint although
    // the draft contains it.
    EXPECT_THAT(hinted("我在東京工作", {manual("東京"), manual("京")}, true), ElementsAre("東京"));
    EXPECT_THAT(hinted("我在東京工作", {manual("東京")}, false), IsEmpty()) << "without CJK mode the words are whole";
}

// The limit is 0.34 of the longer text, so that exactly one third still passes: 2 of 6 is about
// 0.333, while 3 of 6 is 0.5.
TEST(OrthographicHints, TolerateAThirdOfTheCharactersChanged) {
    EXPECT_THAT(hinted("der kelmen filter", {manual("Kalman")}), ElementsAre("Kalman")) << "2 of 6";
    EXPECT_THAT(hinted("der kelnen filter", {manual("Kalman")}), IsEmpty()) << "3 of 6";
    EXPECT_THAT(hinted("我在東亰工作", {manual("東京")}, true), IsEmpty()) << "1 of 2 is half";
}

TEST(OrthographicHints, FindNearFormsAcrossScripts) {
    // A written form in plain letters near a span with letters beyond them, and the other way round;
    // and pairs whose only shared letters are too few.
    struct Case {
        std::string_view draft;
        std::string_view term;
        bool hinted;
    };
    const Case cases[]{
        {"das hat herr müller gesagt", "Muller", true},
        {"das hat herr muller gesagt", "Müller", true},
        {"die daten liegen in göteborgs", "Goteborg", true},
        {"wir treffen uns in der straße", "Strasse", true},
        {"das hat herr mäöüß gesagt", "Muller", false},
        {"das hat herr mxyzab gesagt", "Müller", false},
        {"größe", "Grze", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hinted(c.draft, {manual(std::string(c.term))}).size(), c.hinted ? 1u : 0u) << c.draft << " / " << c.term;
}

// The two names normalise alike, and the one the dictionary lists first gives the hint.
TEST(OrthographicHints, GiveOneHintPerNormalisedTermInDictionaryOrder) {
    EXPECT_THAT(hinted("wir nutzen grafana", {manual("Grafana"), manual("GRAFANA")}), ElementsAre("Grafana"));
    EXPECT_THAT(hinted("wir nutzen grafana", {manual("GRAFANA"), manual("Grafana")}), ElementsAre("GRAFANA"));
}

TEST(OrthographicHints, RankExactThenCloserThenFullerThenByName) {
    // Kalman (2 of 6, whole term) and Zorbatron through its variant Zorbat (2 of 6, two thirds of the term).
    const std::vector<DictionaryEntry> entries{manual("Zorbatron", {"Zorbat"}), manual("Kalman"), manual("Loki"),
                                               manual("Grafana")};
    // The entries are listed in the reverse of the expected ranking, so list order alone could not
    // produce it.
    EXPECT_THAT(hinted("grafana loki then kelmen and zerbet", entries),
                ElementsAre("Grafana", "Loki", "Kalman", "Zorbatron"));
    // The fifth argument, the budget for orthographic hints, cuts after ranking: the two exact
    // matches stay.
    const DictionaryApplier two(12, 12, 0.55, true, 2, AliasPrefilter::buckets);
    EXPECT_THAT(canonicalsOf(two.orthographicCandidateHints("grafana loki then kelmen and zerbet", dictionaryOf(entries),
                                                            false)),
                ElementsAre("Grafana", "Loki"));
}

// --- The quick path gives what the rules give ------------------------------------------------------

// The orthographic hints written straight from their rules: every form against every span.
std::vector<CleanupHint> plainOrthographicHints(const std::string& draft, const UserDictionary& dict, bool cjk,
                                                int budget) {
    // The whole draft without spaces or punctuation. Searching it finds a form across word
    // boundaries and also inside a longer word.
    const auto d = DictionaryApplier::orthoNormalize(draft);
    if (d.empty()) return {};
    std::vector<DictionaryEntry> eligible;
    // Entries that are not enforced give no orthographic hint, so trust can be set to high without
    // a check further down.
    for (const auto& entry : dict.all())
        if (entry.isEnforced()) eligible.push_back(entry);
    const auto spans = DictionaryApplier::orthoSpans(draft, cjk);
    if (eligible.empty() || spans.empty()) return {};
    const std::size_t minLength = cjk ? 2 : 3;
    struct Match {
        CleanupHint hint;
        bool exact;
        double distance;
        double coverage;
    };
    std::vector<Match> matches;
    std::unordered_set<std::string> used;
    for (const auto& entry : eligible) {
        // At least 1, because a name made only of symbols normalises to nothing and the length is
        // a divisor below.
        const auto n = std::max<std::size_t>(1, Text::graphemeCount(DictionaryApplier::orthoNormalize(entry.canonical)));
        std::vector<std::string> forms;
        if (!entry.canonical.empty()) forms.push_back(entry.canonical);
        for (const auto& v : entry.variants)
            if (!v.empty()) forms.push_back(v);
        bool exact = false;
        double coverage = 0;
        double best = std::numeric_limits<double>::max();
        for (const auto& form : forms) {
            const auto f = DictionaryApplier::orthoNormalize(form);
            const auto k = Text::graphemeCount(f);
            if (k < minLength) continue;
            // How much of the term's own name the form accounts for: "Zorbat" for "Zorbatron" is 6
            // of 9, about 0.67. Capped at 1 for variants longer than the name.
            const double c = std::min(static_cast<double>(k) / static_cast<double>(n), 1.0);
            if (d.find(f) != std::string::npos) {
                // The first exact form discards coverage gathered from near matches; later exact
                // forms can only raise it.
                coverage = exact ? std::max(coverage, c) : c;
                exact = true;
                best = 0;
                // An exact match that covers the full term cannot be improved on, so the other
                // forms need no look.
                if (c >= 1) break;
                continue;
            }
            // Once one form is exact, the others are tested only for exactness; a near match can
            // no longer matter.
            if (exact) continue;
            for (const auto& s : spans) {
                const auto L = Text::graphemeCount(s);
                const auto m = std::max(L, k);
                // The length difference is the least number of edits possible, so pairs beyond the
                // limit are skipped without a distance. For lengths 10 and 6 the limit is
                // floor(3.4) = 3 and the difference is 4: skipped.
                if (static_cast<double>(L > k ? L - k : k - L) > std::floor(static_cast<double>(m) * 0.34)) continue;
                double dist = 0;
                if (s != f) {
                    dist = static_cast<double>(Phonetics::levenshtein(s, f)) / static_cast<double>(m);
                    if (dist > 0.34) continue;
                }
                // A closer span wins, and at equal distance the fuller form does. Coverage only
                // grows, so it can come from a different form than the best distance: 0.3 at
                // coverage 1 followed by 0.2 at coverage 0.67 ends as 0.2 with coverage 1.
                if (dist < best || (dist == best && coverage < c)) {
                    coverage = std::max(coverage, c);
                    best = dist;
                }
            }
        }
        // `best` starts at the largest double, so an entry without a comparable form falls out
        // here as well.
        if (!exact && best > 0.34) continue;
        // Recorded only after a match, so an entry that does not match cannot block a later one
        // with the same normalised name.
        if (!used.insert(DictionaryApplier::normalizedSurface(entry.canonical)).second) continue;
        CleanupHint hint;
        hint.canonical = entry.canonical;
        for (std::size_t i = 0; i < std::min<std::size_t>(3, entry.variants.size()); ++i) hint.soundsLike.push_back(entry.variants[i]);
        hint.trust = HintTrust::high;
        matches.push_back({hint, exact, exact ? 0.0 : best, coverage});
    }
    // Exact before near, then smaller distance, then larger coverage, then name.
    std::stable_sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
        if (a.exact != b.exact) return a.exact;
        if (a.distance != b.distance) return a.distance < b.distance;
        if (a.coverage != b.coverage) return a.coverage > b.coverage;
        return a.hint.canonical < b.hint.canonical;
    });
    std::vector<CleanupHint> hints;
    // Compared as signed numbers, so a zero or negative budget gives an empty list.
    for (std::size_t i = 0; i < matches.size() && static_cast<int>(i) < budget; ++i) hints.push_back(matches[i].hint);
    return hints;
}

TEST(OrthographicHints, QuickPathGivesWhatTheRulesGive) {
    // Mixes ASCII, accented and CJK words, names too short to compare, and one word far longer
    // than the rest.
    static const std::vector<std::string> pool{"kalman", "grafana", "loki", "filter", "der", "und", "wir", "nutzen",
                                               "t\u00E4glich", "stra\u00DFe", "caf\u00E9", "\u6771\u4EAC",
                                               "\u5DE5\u4F5C", "ab", "io", "zorbatron", "x2", "kelmen", "\u00C9cole",
                                               "pneumonoultramicroscopicsilicovolcanoconiosisandsupercalifragilistic"};
    const int seeds = comparisonSeeds(4);
    for (int seed = 0; seed < seeds; ++seed) {
        std::mt19937 random(static_cast<std::mt19937::result_type>(900 + seed));
        std::uniform_int_distribution<std::size_t> pick(0, pool.size() - 1);
        const auto word = [&] { return mutated(random, pool[pick(random)]); };
        std::vector<DictionaryEntry> entries;
        for (int i = 0; i < 50; ++i) {
            switch (random() % 4) {
            case 0: entries.push_back(manual(word() + " " + word())); break;
            // 0.5 and 0.7 lie on either side of the 0.6 bar, so about half of these entries must
            // give nothing.
            case 1: entries.push_back(learned(word(), random() % 2 == 0 ? 0.5 : 0.7)); break;
            // The empty variant must be passed over as a form to compare.
            case 2: entries.push_back(manual(word() + word(), {word(), "", word()})); break;
            default: entries.push_back(manual(word())); break;
            }
        }
        const auto dict = dictionaryOf(entries);
        for (int round = 0; round < 4; ++round) {
            // Half the drafts in plain ASCII, where the quick paths differ most.
            const auto draftWord = [&] {
                // Even rounds draw again until the word is pure ASCII; the pool is mostly ASCII,
                // so this ends quickly.
                auto w = word();
                while (round % 2 == 0 && !Text::isASCII(w)) w = word();
                return w;
            };
            std::string draft;
            // Each sixth word follows a comma, so spans also run across punctuation.
            for (int i = 0; i < 30; ++i) draft += (i % 6 == 5 ? ", " : " ") + draftWord();
            for (const bool cjk : {false, true}) {
                // With 50 entries both budgets can cut the list, which puts the ranking order
                // under test as well as the set of matches.
                for (const int budget : {12, 40}) {
                    const DictionaryApplier a(12, 12, 0.55, true, budget, AliasPrefilter::buckets);
                    ASSERT_EQ(a.orthographicCandidateHints(draft, dict, cjk), plainOrthographicHints(draft, dict, cjk, budget))
                        << draft << (cjk ? " (CJK)" : "");
                }
            }
        }
    }
}

// Long drafts hold hundreds of spans of many lengths, and words that repeat their letter pairs
// (a pair held twice by a form counts for more than one held once).
TEST(OrthographicHints, QuickPathGivesWhatTheRulesGiveOnLongDrafts) {
    static const std::vector<std::string> pool{"banana", "ananas", "mississippi", "aaaa", "kalman", "grafana", "der",
                                               "und", "t\u00E4glich", "stra\u00DFe", "anna", "nanana", "abab",
                                               "zorbatron", "x2", "tatata", "deinen", "seinen", "einen", "\u00E9t\u00E9"};
    const int seeds = comparisonSeeds(2);
    for (int seed = 0; seed < seeds; ++seed) {
        std::mt19937 random(static_cast<std::mt19937::result_type>(1700 + seed));
        std::uniform_int_distribution<std::size_t> pick(0, pool.size() - 1);
        const auto word = [&] { return mutated(random, pool[pick(random)]); };
        std::vector<DictionaryEntry> entries;
        for (int i = 0; i < 40; ++i) {
            switch (random() % 3) {
            // Three-word names give long forms, which are near only to spans of several words.
            case 0: entries.push_back(manual(word() + " " + word() + " " + word())); break;
            // The name is written as one word and its variant as two, so an entry offers two
            // unrelated forms to the search.
            case 1: entries.push_back(manual(word() + word(), {word() + " " + word()})); break;
            default: entries.push_back(manual(word())); break;
            }
        }
        const auto dict = dictionaryOf(entries);
        // With runs of up to four words, 40 words give at most 40 + 39 + 38 + 37 = 154 spans, and
        // 160 words at most 634.
        for (const std::size_t words : {40u, 160u}) {
            std::string draft;
            for (std::size_t i = 0; i < words; ++i) draft += (i % 7 == 6 ? ". " : " ") + word();
            // The budget equals the number of entries, so no match is cut off and a difference
            // anywhere in the list shows.
            const DictionaryApplier a(12, 12, 0.55, true, 40, AliasPrefilter::buckets);
            ASSERT_EQ(a.orthographicCandidateHints(draft, dict, false), plainOrthographicHints(draft, dict, false, 40)) << draft;
        }
    }
}

} // namespace
} // namespace scrivet
