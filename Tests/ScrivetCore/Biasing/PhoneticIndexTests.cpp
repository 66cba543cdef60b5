/*
 * Checks how dictionary terms become search keys, how those keys are indexed by position, and how
 * the index and an applier's results are reused between calls. Text is first cut into surfaces,
 * grams and alias forms; buckets then number these and list where each occurs; a built index joins
 * both, with codes numbered before grams; lookups and the caches are tested on top. Many tests
 * compare the library with a slow reference written here from plain rules, over hand-picked texts
 * and random texts from fixed seeds. Buckets filled by hand are finished before their lists are
 * read, and the threaded tests share one cache or one applier's copies.
 */
#include "TermBiasFixtures.hpp"

#include "ScrivetCore/Biasing/DictionaryApplier.hpp"
#include "ScrivetCore/Biasing/PhoneticIndex.hpp"
#include "ScrivetCore/Biasing/PhoneticIndexCache.hpp"
#include "ScrivetCore/Words/Tokenizer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <random>
#include <set>
#include <thread>

namespace scrivet {
namespace {

using namespace testing::bias;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using Forms = std::vector<std::pair<std::string, HintProvenance>>;

// --- Text keys -------------------------------------------------------------------------------------

struct SurfaceCase {
    // Raw input, not yet lower-cased.
    const char* text;
    // The expected key, shared by both ways of making it, so a case that passes for one and fails
    // for the other shows where they drift apart.
    const char* surface;
};

// Dropped characters leave no gap behind: "Foo-Bar 2" lower-cases to "foo-bar 2" and loses the
// hyphen and the space, giving "foobar2". Accents stay, a digit of another script counts as a
// number, and text of white space alone gives an empty key.
TEST(NormalizedSurface, KeepsOnlyLettersAndNumbersLowerCased) {
    for (const auto& c : std::vector<SurfaceCase>{{"Foo-Bar 2", "foobar2"},
                                                  {"don't!", "dont"},
                                                  {"Cr\u00E8me Br\u00FBl\u00E9e", "cr\u00E8mebr\u00FBl\u00E9e"},
                                                  {"\u0663 \u00C4rger", "\u0663\u00E4rger"},
                                                  {"\U0001F680 Launch \u2014 now", "launchnow"},
                                                  {"  ", ""}}) {
        EXPECT_EQ(DictionaryApplier::normalizedSurface(c.text), c.surface) << c.text;
        // This entry point expects text that is already lower-cased, so the caller does that step;
        // the result must equal the one made from the raw text above.
        EXPECT_EQ(TermDistance::normalizedSurfaceOfLowered(Text::lowercased(c.text)), c.surface) << c.text;
    }
    // From the lower-cased text alike, where lower-casing leaves ASCII (the Kelvin sign), leaves
    // marks, or cuts CR LF.
    for (const std::string text : {"\u212Aelvin Labs", "\u0130stanbul", "A\r\nB", "e\u0301cole", "\u6771\u4EAC 2", "\u03A3\u039F\u03A3",
                                   "Stra\u00DFe", "\u1E9E", "O'Brien-Smith", "", "\t\x01x\x7F", "\u00C5ngstr\u00F6m \u212B"})
        EXPECT_EQ(TermDistance::normalizedSurfaceOfLowered(Text::lowercased(text)), DictionaryApplier::normalizedSurface(text)) << text;
}

// Compares the fast ways of making a surface with a character-by-character reference, including
// text that is not valid UTF-8, where the two could easily disagree about what a character is.
TEST(NormalizedSurface, KeepsTheLettersAndNumbersOfEveryCharacterAndAppendsAfterWhatIsThere) {
    // The rule over characters: each one kept, lower-cased, when it starts with a letter or a number.
    const auto byCharacters = [](const std::string& text) {
        std::string out;
        const auto lowered = Text::lowercased(text);
        for (const auto character : Text::graphemes(lowered))
            if (TermDistance::isLetterOrNumber(character)) out += character;
        return out;
    };
    // The ASCII characters 1 to 127 in one string, so each is kept or dropped between real
    // neighbours and an error in one range, such as the characters just outside A to Z, shows up.
    std::string everyByte;
    for (int c = 1; c < 128; ++c) everyByte += static_cast<char>(c);
    for (const std::string& text :
         {everyByte, std::string("@AZ[`az{09/:"), std::string("Zo\u00EB M\u00FCller 2"),
          // Marks after ASCII letters, characters joining the next, digits and letters of other
          // scripts, pictographs, CR LF, and bytes that are not UTF-8 among characters beyond ASCII.
          std::string("e\u0301cole x\u0301y \u00DF\u00DF"), std::string("\u0600" "1 \u0663\u0664 \u2163 \u00BD"),
          std::string("\u6771\u4EAC\u30BF\u30EF\u30FC 2 \U0001F680\u200D\U0001F525 \U0001F1E9\U0001F1EA"),
          std::string("\u03A3\u039F\u03A3 \u0130 \u212A\r\n\u00E9"), std::string("a\x80" "b \xC3 \u00E9\xFF\u0301 z")}) {
        EXPECT_EQ(DictionaryApplier::normalizedSurface(text), byCharacters(text)) << text;
        // Text already in the output must survive untouched. A version that cleared the string, or
        // lower-cased or filtered what it found there, would fail here though the plain surface
        // test passes.
        std::string appended = "kept";
        TermDistance::appendNormalizedSurfaceOfLowered(Text::lowercased(text), appended);
        EXPECT_EQ(appended, "kept" + byCharacters(text)) << text;
    }
}

struct GramCase {
    const char* text;
    // Written in text order without repeats, the form that the reference further down also
    // produces.
    GramSet grams;
};

// White space is removed before the text is cut, so grams run across words: "A b c" becomes "abc"
// and gives one gram. "abcd" has windows at 0 and 1; "aaaa" has two windows as well, but both read
// "aaa" and count once. Text shorter than three characters is one gram by itself, and a decomposed
// accent comes out composed.
TEST(Grams, AreRunsOfThreeCharactersWithoutWhiteSpace) {
    for (const auto& c : std::vector<GramCase>{{"ab", {"ab"}},
                                               {"A b c", {"abc"}},
                                               {"abcd", {"abc", "bcd"}},
                                               {"aaaa", {"aaa"}},
                                               {"  ", {}},
                                               {"\u00C9a\nb", {"\u00E9ab"}},
                                               {"e\u0301ab", {"\u00E9ab"}}})
        EXPECT_EQ(DictionaryApplier::grams(c.text, 3), c.grams) << c.text;
}

// The grams by their plain definition: the lower-cased text's user-perceived characters other
// than white space, n at a time (all of them when fewer), joined and in NFC unless all below
// U+0300, once each in text order.
GramSet plainGrams(std::string_view text, std::size_t n) {
    // Lower-casing comes before the cut into characters because it can change their number or
    // make-up, and the windows must be counted on the lowered text.
    const auto lowered = Text::lowercased(text);
    std::vector<std::string> characters;
    for (const auto character : Text::graphemes(lowered))
        if (!Text::isWhiteSpace(Text::firstCodePoint(character).value_or(U'\uFFFD'))) characters.emplace_back(character);
    // Without this return a length of 0 would still satisfy the loop condition below, and an empty
    // gram would be inserted for empty text or for n of 0.
    if (characters.empty() || n == 0) return {};
    // Shorter text gives one window over everything: "ab" with n of 3 has length 2, so only start
    // 0 fits.
    const auto length = std::min(n, characters.size());
    // The set drops repeats and sorts by bytes, which gives the text order the result must have.
    std::set<std::string> grams;
    // Adding to the start, rather than subtracting the length from the size, keeps the unsigned
    // arithmetic from wrapping. For four characters and length 3 the starts are 0 and 1.
    for (std::size_t start = 0; start + length <= characters.size(); ++start) {
        std::string gram;
        for (std::size_t i = start; i < start + length; ++i) gram += characters[i];
        grams.insert(Text::isBelowCombiningMarks(gram) ? gram : Text::nfc(gram));
    }
    return GramSet(grams.begin(), grams.end());
}

// Texts beyond ASCII: accents precomposed and decomposed (composing across dropped white space),
// marks reordered by NFC, Hangul jamo, CJK and emoji grams longer than eight bytes, grams of
// seven to nine bytes, zero bytes (which sort like the end of a shorter gram), CR LF, invalid
// bytes and context-dependent lower-casing.
TEST(Grams, OfTextsBeyondAsciiFollowThePlainDefinition) {
    // The two texts with zero bytes pass their length explicitly, because a string made from a
    // bare literal would end at the first zero. The first counts 7: two bytes for the accented
    // letter and five more.
    const std::vector<std::string> texts{
        "Ren\u00E9e Zorvax", "E\u0301COLE", "e\n\u0301x", "e \u0301x", "a\u0323\u0301b a\u0301\u0323b", "\u1100\u1161\u11A8 \uAC00\u11A8",
        "\u6771\u4EAC\u5927\u5B66 \u6771\u4EAC", "\u3055\u304F\u308911", "\U0001F44D\U0001F3FD ok \U0001F468\u200D\U0001F469",
        "\u00E9\u00E9\u00E9\u00E9a", "\u00E9\u00E9\u00E9\u00E9\u00E9", "\u00E9\u00E9\u00E9a\u00E9\u00E9\u00E9",
        std::string("\u00E9a\0\0b\0", 7), std::string("a\0\u00E9a\0", 6), "Stra\u00DFe \u1E9E", "\u0130stanbul", "\u03A3\u039F\u03A3 \u03A3",
        "\u212Aelvin \u212B", "a\r\n\u00E9\tb\u00A0c\u3000d\u2028e", "x\xFFy\xC3", "\u0958\u0CC6\u0CC2 \u0344\u2126", "\u00C9", ""};
    for (const auto& text : texts)
        for (std::size_t n = 0; n <= 4; ++n) EXPECT_EQ(DictionaryApplier::grams(text, n), plainGrams(text, n)) << text << " n=" << n;

    // Random texts of such pieces, ASCII letters and white space.
    const std::vector<std::string> pieces{"a", "b", "Z", "q", " ", "\t", "\r\n", "\n", std::string(1, '\0'), "\u00E9", "\u00C5", "\u00DF",
                                          "\u0130", "\u03A3", "\u03C3", "e\u0301", "\u0301", "\u0323", "\u0308", "\u1100", "\u1161",
                                          "\u11A8", "\uAC00", "\u6771", "\U0001F44D", "\U0001F3FD", "\u200D", "\u00A0", "\u0CC6", "\u0CC2",
                                          "\u0344", "\u2126", "\xFF"};
    // A fixed seed makes the same texts on every run, so a failure can be repeated.
    std::mt19937 random(17);
    for (int i = 0; i < 3000; ++i) {
        std::string text;
        // Between 0 and 11 pieces are drawn, so the empty text and texts shorter than n occur too.
        // Joining whole pieces also puts marks after white space, after other marks or at the very
        // start.
        for (auto k = random() % 12; k > 0; --k) text += pieces[random() % pieces.size()];
        const auto n = 1 + random() % 4;
        EXPECT_EQ(DictionaryApplier::grams(text, n), plainGrams(text, n)) << text << " n=" << n;
    }
}

// For ASCII text a gram of up to three characters fits in one 32-bit number. The packed walk must
// yield the same grams as the general function, except that it reports repeats, which the general
// one removes.
TEST(PackedGrams, AreTheGramsOfAsciiTextWithRepeats) {
    // The top byte holds the length and the characters fill the lower bytes, the first one lowest.
    // "ab" is therefore 0x02006261: the length 2, then 0x61 for 'a' at shift 0 and 0x62 for 'b' at
    // shift 8.
    const auto unpack = [](std::uint32_t gram) {
        std::string out;
        for (std::uint32_t i = 0; i < gram >> 24; ++i) out += static_cast<char>((gram >> (8 * i)) & 0xFF);
        return out;
    };
    // The last literal is split after \x1f because a hexadecimal escape takes in every hex digit
    // that follows, and 'a' and 'b' are such digits.
    for (const std::string text : {"", " \t\r\n", "a", "aB", " a b ", "abc", "Abcd", "a b\r\nc d", "aaaa", "x-ray 2.0!",
                                   "Blue Harbor", "\x1f" "ab"}) {
        std::vector<std::string> visited;
        ASSERT_TRUE(PackedGrams::forEach(text, [&](std::uint32_t gram) { visited.push_back(unpack(gram)); })) << text;
        const auto grams = DictionaryApplier::grams(text, 3);
        // Both sides go into sets, since the walk visits a repeated gram several times; the number
        // of visits is checked on its own below.
        EXPECT_EQ(std::set<std::string>(visited.begin(), visited.end()), std::set<std::string>(grams.begin(), grams.end()))
            << text;
        std::string letters;
        for (const char c : Text::lowercased(text))
            if (!Text::isWhiteSpace(static_cast<char32_t>(c))) letters += c;
        // Counts windows over the text without white space: none for no letters, one for one or
        // two letters, otherwise the letters less two. "aaaa" must therefore be visited twice
        // although it has a single distinct gram.
        EXPECT_EQ(visited.size(), letters.empty() ? 0 : letters.size() < 3 ? 1 : letters.size() - 2) << "repeats kept: " << text;
    }
    // One character beyond ASCII makes the walk return false, which tells the caller that the
    // packed form cannot serve this text and the general function is needed.
    EXPECT_FALSE(PackedGrams::forEach("Zo\u00EB", [](std::uint32_t) {}));
}

struct SubWordCase {
    const char* token;
    // No value means the token is not fused and stays whole, which differs from a list of parts.
    std::optional<std::vector<std::string>> parts;
};

TEST(FusedTokenSubWords, CutAtSeparatorsAndAsciiCaseChanges) {
    using Parts = std::vector<std::string>;
    for (const auto& c : std::vector<SubWordCase>{{"hello", std::nullopt},
                                                  {"x-ray", Parts{"x", "ray"}},
                                                  {"don't", std::nullopt},
                                                  {"getJSONValue", Parts{"get", "JSONValue"}},
                                                  {"DataGrid", Parts{"Data", "Grid"}},
                                                  {"\u00C9coleNormale", Parts{"\u00C9cole", "Normale"}},
                                                  {"na\u00EFve\u00C9tat", std::nullopt},
                                                  {"--", std::nullopt}})
        EXPECT_EQ(DictionaryApplier::fusedTokenSubWords(c.token), c.parts) << c.token;
    EXPECT_EQ(DictionaryApplier::subWordExpandedTokens({"call", "DataGrid", "now"}),
              (std::vector<std::string>{"call", "Data", "Grid", "now"}));
    // When no token is fused the result is no value rather than an unchanged copy, so a caller can
    // tell that there was nothing to expand.
    EXPECT_FALSE(DictionaryApplier::subWordExpandedTokens({"call", "now"}));
}

// Expanding a list equals replacing each token by its sub-words one by one, whether fused tokens
// come first, last, in a row or not at all, in ASCII and in other scripts.
TEST(FusedTokenSubWords, ExpandTokenListsAsTokenByToken) {
    // Mixes fused and plain tokens, tokens made of separators only, the empty token, and invalid
    // bytes. The literal after \xff is split so that the 'C' is not read as part of the escape.
    const std::vector<std::string> tokens{
        "hello", "x-ray", "don't", "getJSONValue", "DataGrid", "aB", "Ab", "AB", "ab'Cd", "a'b", "'a'", "''",
        "e.g.", "3.5", "v2Beta", "iPhone", "McDonald", "ABCdef", "abcDEF", "--", "-", "", "a", "Z", "a-",
        "-a", "a--b", "x\r\ny", "tab\tbed", "1a2B", "\u00C9coleNormale", "na\u00EFve\u00C9tat", "caf\u00E9-bar",
        "\u6771\u4EAC\u30FB\u5927\u962A", "\u041C\u043E\u0441\u043A\u0432\u0430", "e\u0301tudeBien", "A\u0300b",
        "aB\u0301c", "dev\u2019Ops", "ab\xff" "Cd", "\xc3"};
    // The reference: each token goes through the single-token function, and the flag records
    // whether that changed anything, because a list with no fused token must give no value.
    const auto oneByOne = [](const std::vector<std::string>& list) -> std::optional<std::vector<std::string>> {
        std::vector<std::string> expanded;
        bool replaced = false;
        for (const auto& token : list) {
            if (const auto parts = DictionaryApplier::fusedTokenSubWords(token)) {
                expanded.insert(expanded.end(), parts->begin(), parts->end());
                replaced = true;
            } else {
                expanded.push_back(token);
            }
        }
        if (!replaced) return std::nullopt;
        return expanded;
    };
    // Each token is tried alone, first, last, twice in a row, and between others, so an expansion
    // that copies the tokens before the first fused one, or after the last, is tested at both
    // ends.
    for (const auto& token : tokens) {
        for (const auto& list : std::vector<std::vector<std::string>>{
                 {token}, {token, "plain"}, {"plain", token}, {"plain", token, "x-ray", token, "words"}, {token, token}})
            EXPECT_EQ(DictionaryApplier::subWordExpandedTokens(list), oneByOne(list)) << token;
    }
    // An empty list has nothing to replace, so it gives no value and not an empty list.
    EXPECT_EQ(DictionaryApplier::subWordExpandedTokens({}), std::nullopt);
    EXPECT_EQ(DictionaryApplier::subWordExpandedTokens(tokens), oneByOne(tokens));
}

// Alias forms come in a fixed order: all words joined, then the single words, then the parts of
// fused words. The order matters, because of two forms with the same surface the earlier one is
// kept with its provenance.
TEST(AliasForms, JoinSplitAndCutCanonicalsWithoutShortOrRepeatedParts) {
    using P = HintProvenance;
    EXPECT_EQ(DictionaryApplier::aliasForms("Blue Harbor"),
              (Forms{{"BlueHarbor", P::joinedWhole}, {"Blue", P::constituent}, {"Harbor", P::constituent}}));
    // A single word has no joined form, which would only repeat it; its case parts are all that
    // remains.
    EXPECT_EQ(DictionaryApplier::aliasForms("DataGrid"), (Forms{{"Data", P::camelComponent}, {"Grid", P::camelComponent}}));
    // "Net" and "Ops" have three characters each, below the minimum of four, so only the joined
    // form is left.
    EXPECT_EQ(DictionaryApplier::aliasForms("Net Ops"), (Forms{{"NetOps", P::joinedWhole}}));
    // "blue" has the same surface as "Blue" before it and is dropped, while the spelling that came
    // first is kept as written.
    EXPECT_EQ(DictionaryApplier::aliasForms("Blue blue"), (Forms{{"Blueblue", P::joinedWhole}, {"Blue", P::constituent}}));
    EXPECT_EQ(DictionaryApplier::aliasForms("Data Grid"),
              (Forms{{"DataGrid", P::joinedWhole}, {"Data", P::constituent}, {"Grid", P::constituent}}));
    // A canonical containing '@' gives no alias forms at all, however many parts it could be cut
    // into.
    EXPECT_THAT(DictionaryApplier::aliasForms("ana@example.com"), IsEmpty());
    EXPECT_THAT(DictionaryApplier::aliasForms("Kubernetes"), IsEmpty());
}

// The alias forms written straight from their rules through the general text functions (words,
// sub-words, normalised surfaces, canonical equivalence), for any script.
Forms ruleAliasForms(std::string_view canonical) {
    Forms forms;
    if (canonical.find('@') != std::string_view::npos) return forms;
    const auto words = Tokenizer::words(canonical);
    if (words.empty()) return forms;
    Forms candidates;
    // With one word the joined form would be the word itself, so joined and single-word candidates
    // need at least two.
    if (words.size() >= 2) {
        std::string joined;
        for (const auto& word : words) joined += word;
        candidates.emplace_back(joined, HintProvenance::joinedWhole);
        for (const auto& word : words) candidates.emplace_back(word, HintProvenance::constituent);
    }
    // Parts of fused words go in after every whole word. In "Data DataGrid" the part "Data"
    // therefore meets the word "Data" already taken and is dropped, and only "Grid" is added as a
    // part.
    for (const auto& word : words)
        if (const auto parts = DictionaryApplier::fusedTokenSubWords(word))
            for (const auto& part : *parts) candidates.emplace_back(part, HintProvenance::camelComponent);
    const auto canonicalSurface = DictionaryApplier::normalizedSurface(canonical);
    std::vector<std::string> taken;
    for (const auto& [form, provenance] : candidates) {
        // Comparison uses the normalised surface, but the form is returned in its original
        // spelling, since its capitals are part of what the caller gets.
        const auto surface = DictionaryApplier::normalizedSurface(form);
        if (surface.empty()) continue;
        // The joined form is exempt from both checks. Its surface normally equals that of the
        // canonical, as "BlueHarbor" and "Blue Harbor" both give "blueharbor", so the second check
        // would remove it; and "a b" must still give "ab" though that has only two characters.
        if (provenance != HintProvenance::joinedWhole &&
            (Text::graphemeCount(surface) < 4 || Text::canonicalEquals(surface, canonicalSurface)))
            continue;
        if (std::any_of(taken.begin(), taken.end(), [&](const auto& t) { return Text::canonicalEquals(t, surface); })) continue;
        taken.push_back(surface);
        forms.emplace_back(form, provenance);
    }
    return forms;
}

// Runs the library's alias forms against the reference above. Where they differ, the canonical is
// printed, and the reference's candidate order and its filters show which rule was broken.
TEST(AliasForms, FollowTheirRulesForEveryAsciiCharacterAndAnyScript) {
    std::vector<std::string> canonicals{"Blue Harbor", "  Blue\tHarbor\r\nBay ", "a\x0b" "b\x0c" "c\x1c" "d\x1f" "Data",
                                        "\"Jean-Luc\" O'Brien, R&D (Labs)", "Acme 2.0 Inc.", "getJSONValue x-ray", "--",
                                        "'quoted' - dash", "McDonald O'Neil", "iPhone XR", "C++ Builder", "R2D2 C3PO",
                                        "Blueblue Blue", "Abcd ABCD abcd", "A.B.C.D. Efgh", "one_two three~four",
                                        "Zo\u00EB M\u00FCller", "\u00C9coleNormale \u00C9cole", "\u6771\u4EAC Tower",
                                        "e\u0301cole \u00E9cole", "\u039F\u0394\u039F\u03A3 \u039F\u0394\u039F\u03A3\u0391",
                                        "Caf\u00E9Bar cafe\u0301bar", "A\u030AngstromLab \u00C5ngstromLab",
                                        "\u00C5ngstr\u00F6m", "\u0160koda2000 Mk2", "D\u2019Artagnan O\u2019Brien",
                                        "\u6771\u4EACTower2 Tower2", "\u00D1and\u00FA-Caf\u00E9 \u00F1and\u00FA",
                                        "e\u0301coleNormale", "Stra\u00DFeBahn STRASSE",
                                        // ASCII words, fused or short, beside words beyond ASCII.
                                        "Zo\u00EB DataGrid", "M\u00FCller Net Ops", "Wei\u00DF abc abcd iPhoneX",
                                        "\u00E9 x-ray McDonald's", "\u00D8rsted R2D2 getJSONValue", "\u00DCnal a'b'c'd Abcd"};
    // Every ASCII character inside, before and after words, and random strings of the awkward ones.
    for (int c = 1; c < 128; ++c) {
        // Each character is placed between two capitalised parts, at the end, at the start, before
        // a capital and doubled, so its role as a separator, a trimmed edge or an ordinary letter
        // is settled for each place.
        const std::string ch(1, static_cast<char>(c));
        canonicals.push_back("Data" + ch + "Grid Labs" + ch);
        canonicals.push_back(ch + "smith" + ch + "Jones" + ch + ch + "xy");
    }
    std::mt19937 random(5);
    // Few letters and many separators make short strings in which cuts, repeats and too-short
    // parts are frequent. Each string has 1 to 14 characters.
    const std::string alphabet = "aAbBzZ09 '-._@(\t\r\n\x1f";
    for (int i = 0; i < 3000; ++i) {
        std::string canonical;
        for (std::size_t n = 1 + random() % 14; n > 0; --n) canonical += alphabet[random() % alphabet.size()];
        canonicals.push_back(canonical);
    }
    // The same with characters beyond ASCII among them.
    const std::vector<std::string> mixed{"a", "A", "b", "B", "z", "Z", "0", " ", "'", "-", ".", "\u00E9", "\u00C9", "\u00DF", "\u6771"};
    for (int i = 0; i < 1500; ++i) {
        std::string canonical;
        // Whole strings are drawn, not bytes, so a character of several bytes is never cut and
        // these texts stay valid UTF-8.
        for (std::size_t n = 1 + random() % 14; n > 0; --n) canonical += mixed[random() % mixed.size()];
        canonicals.push_back(canonical);
    }
    for (const auto& canonical : canonicals)
        EXPECT_EQ(DictionaryApplier::aliasForms(canonical), ruleAliasForms(canonical)) << canonical;
}

// --- Fingerprint ------------------------------------------------------------------------------------

TEST(PhoneticIndexFingerprint, FollowsSpellingsAndOrderOnly) {
    const std::vector<DictionaryEntry> base{manual("Grafana", {"graph on a"}), manual("Loki")};
    const auto fingerprint = PhoneticIndex::fingerprintOf(base);
    // With no entry nothing is mixed in, so the hash is still at its starting value.
    EXPECT_EQ(PhoneticIndex::fingerprintOf({}), PhoneticIndex::fnvOffsetBasis);

    // Score and provenance do not change which terms are indexed, so they must leave the
    // fingerprint alone; otherwise each change of score would force a rebuild.
    auto rescored = base;
    rescored[0].score = 0.1;
    rescored[1].provenance = EntryProvenance::learned;
    EXPECT_EQ(PhoneticIndex::fingerprintOf(rescored), fingerprint);

    auto moreVariants = base;
    moreVariants[1].variants.push_back("low key");
    auto renamed = base;
    renamed[1].canonical = "Loky";
    // Order has to count because the index refers to entries by their position in the list. With
    // the same entries swapped, its positions would point at the wrong ones.
    const std::vector<DictionaryEntry> reordered{base[1], base[0]};
    for (const auto& changed : {moreVariants, renamed, reordered})
        EXPECT_NE(PhoneticIndex::fingerprintOf(changed), fingerprint);
}

TEST(PhoneticIndexFingerprint, SeparatorBytesInsideTermsCannotImitateSeparators) {
    // Unescaped, both lists would mix the bytes a 1f b 1f 1e.
    EXPECT_NE(PhoneticIndex::fingerprintOf({manual("a", {"b"})}), PhoneticIndex::fingerprintOf({manual("a\x1f" "b")}));
    // The escape byte needs escaping too. If 0x1B were put before 0x1F but left alone itself,
    // "a\x1f" would be mixed as a 1b 1f, the same bytes as the raw text "a\x1b\x1f".
    EXPECT_NE(PhoneticIndex::fingerprintOf({manual("a\x1b\x1f")}), PhoneticIndex::fingerprintOf({manual("a\x1f")}));
}

// --- Building ---------------------------------------------------------------------------------------

bool ascendingWithoutRepeats(const PhoneticIndex::Buckets& buckets) {
    for (std::uint32_t id = 0; id < buckets.size(); ++id) {
        const auto list = buckets.list(id);
        // With greater_equal, adjacent_find stops at the first pair that does not rise: {1, 2, 2}
        // stops at the two 2s, while {1, 2, 9} runs to the end. An empty list fails as well, since
        // a term in a built index must occur somewhere.
        if (list.empty() || std::adjacent_find(list.begin(), list.end(), std::greater_equal<>()) != list.end()) return false;
    }
    return true;
}

TEST(PhoneticIndexBuckets, KeepEachTermsPositionsInTheOrderAddedWhateverItsSpelling) {
    // Packed (ASCII of 1 to 8 bytes) and kept as text (longer, or not ASCII) alike; terms alike in
    // their first bytes, or in their bytes' low bits, stay apart.
    const std::vector<std::pair<std::string, std::vector<Buckets::Position>>> cases{
        {"a", {0, 4}},       {"abc", {1, 2, 9}},  {"abcdefg", {3}}, {"abcdefgh", {3, 5}},
        {"\xC3\xA7" "a", {0, 7}}, {"abcdefgi", {8}}, {"ab", {2}}, {"abcdefghi", {6}}, {"abcdefghj", {6, 7}},
        {"\x7F\x01", {1}}, {"\x01\x7F", {1, 2}}, {"\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F", {4}}, {"aa", {5}},
        // Eight bytes whose last could be read as a length, bytes beyond ASCII, zero bytes.
        {"abcdefg\x07", {2, 9}}, {"abcdef\x07", {4}}, {"abcdefg\x08", {0}}, {"\xC3\xA7\xC3\xA7\xC3\xA7\xC3\xA7", {1, 3}},
        {"\xC3\xA7\xC3\xA7\xC3\xA7\xC3", {5}}, {std::string("a\0", 2), {6}}, {std::string("\0a", 2), {7}},
        {std::string("\0", 1), {8}}, {std::string("abcdefg\0", 8), {9}},
    };
    Buckets buckets;
    // Positions run in the outer loop, so every term gets its own in ascending order while the
    // terms themselves arrive interleaved. Lists that ran into each other during this would show
    // in the comparison below.
    for (Buckets::Position p = 0; p < 10; ++p)
        for (const auto& [term, positions] : cases)
            if (std::count(positions.begin(), positions.end(), p) > 0) buckets.add(term, p);
    // Lists are read only after finishing, which turns what was added into one list per term.
    buckets.finish();
    ASSERT_EQ(buckets.size(), cases.size());
    for (const auto& [term, positions] : cases) {
        EXPECT_EQ(buckets.at(term), positions) << term;
        EXPECT_EQ(buckets.text(buckets.id(term)), term);
    }
    // Near misses of stored terms: a prefix, another case, another last byte. "a\xE1" agrees with
    // the stored "aa" in the low seven bits of both bytes, as 0xE1 without its top bit is 0x61. A
    // miss gives the id `none`, an empty list from find and an exception from at.
    for (const std::string absent : {"", "abd", "abcdefgj", "\xC3\xA7", "A", "\x7F", "abcdefghk", "a\xE1"}) {
        EXPECT_EQ(buckets.id(absent), PackedGramIds::none) << absent;
        EXPECT_TRUE(buckets.find(absent).empty());
        EXPECT_THROW(buckets.at(absent), std::out_of_range);
    }
}

// The lists can be made in two ways, by adding pairs of term and position or in one call from the
// ids at each position. Both must give the same lists, and lists made at once must still accept
// later additions.
TEST(PhoneticIndexBuckets, MakeEveryListAtOnceAsAddingAndFinishingDo) {
    // Position 1 lists nothing and term 3 lies at no position; ids come in any order.
    const std::vector<std::vector<std::uint32_t>> idsOf{{0, 2}, {}, {2, 1}, {0}, {3, 1}};
    const std::vector<std::string> terms{"a", "bcd", "efghijklm", "x"};
    Buckets added;
    Buckets set;
    for (const auto& term : terms) {
        // Interning the terms beforehand fixes their ids as 0 to 3 in this order in both objects,
        // so the ids listed above mean the same term in each.
        added.intern(term);
        set.intern(term);
    }
    // The last position is left out here and in the call to setLists; it is added at the end to
    // test growth.
    for (Buckets::Position p = 0; p < idsOf.size() - 1; ++p)
        for (const auto id : idsOf[p]) added.add(id, p);
    added.finish();
    // The callback gives the ids at one position and setLists turns this round into positions for
    // each id. The spans point into `idsOf`, which outlives the call.
    set.setLists(idsOf.size() - 1, [&](std::size_t p) { return std::span<const std::uint32_t>(idsOf[p]); });
    const auto lists = [&](const Buckets& buckets) {
        std::vector<std::vector<Buckets::Position>> out;
        for (std::uint32_t id = 0; id < buckets.size(); ++id) out.emplace_back(buckets.list(id).begin(), buckets.list(id).end());
        return out;
    };
    // Term 0 occurs at positions 0 and 3, term 1 at 2, term 2 at 0 and 2, and term 3 nowhere yet.
    // That term keeps an empty list rather than disappearing.
    const std::vector<std::vector<Buckets::Position>> expected{{0, 3}, {2}, {0, 2}, {}};
    EXPECT_EQ(lists(added), expected);
    EXPECT_EQ(lists(set), expected);
    // Finishing with nothing added keeps the lists; what is added then joins them.
    set.finish();
    EXPECT_EQ(lists(set), expected);
    // Position 4 holds the ids 3 and 1, so term 1 grows from {2} to {2, 4} and term 3 gets its
    // first position, while the other two lists stay as they were.
    for (const auto id : idsOf.back()) set.add(id, 4);
    set.finish();
    EXPECT_EQ(lists(set), (std::vector<std::vector<Buckets::Position>>{{0, 3}, {2, 4}, {0, 2}, {4}}));
}

// A gram can enter as text or as a packed number, and both must lead to one id. If they led to
// two, the positions of one gram would be split over two lists.
TEST(PhoneticIndexBuckets, InternAPackedGramAsItsText) {
    Buckets buckets;
    // Three lower-case letters (the alphabet's ends too) and their neighbours outside it.
    const std::vector<std::string> grams{"abc", "a", "ab", "ab ", std::string("a\0c", 3), "cba", "abd", "zzz", "aaa",
                                         "`aa", "{zz", "zz{", "ZZZ", "zz", "az\xC3"};
    // Interned first as text, then packed, and the other way round: one id per gram either way.
    for (std::size_t i = 0; i < grams.size(); ++i) {
        const auto& gram = grams[i];
        // Even places are interned as text first and odd ones packed first, so "abc" starts as
        // text and "a" as a number. New grams are numbered in the order they come, hence the id
        // must equal i.
        const auto id = i % 2 == 0 ? buckets.intern(gram) : buckets.internPackedGram(PackedGrams::pack(gram));
        EXPECT_EQ(id, i) << gram;
        EXPECT_EQ(buckets.internPackedGram(PackedGrams::pack(gram)), id) << gram;
        EXPECT_EQ(buckets.intern(gram), id) << gram;
        EXPECT_EQ(buckets.text(id), gram);
    }
    // Repeated interning in either form must not have added anything.
    EXPECT_EQ(buckets.size(), grams.size());
    for (std::size_t i = 0; i < grams.size(); ++i) EXPECT_EQ(buckets.findPackedGram(PackedGrams::pack(grams[i])), i) << grams[i];
    // Looking up an unknown gram reports `none`.
    EXPECT_EQ(buckets.findPackedGram(PackedGrams::pack("abe")), PackedGramIds::none);
}

// asciiGramId answers in the numbering of the whole vocabulary, not in that of the gram buckets,
// and it must tell grams apart from codes and from terms beyond ASCII.
TEST(PhoneticIndexBuckets, FindTheAsciiGramsByPackedGramOnly) {
    // Enough short terms, beyond ASCII and not, that they share runs of slots; longer terms too.
    // Gram ids are numbered after the codes.
    TermVocabulary vocabulary;
    for (const std::string code : {"AKS", "TMT", "PLSM"}) vocabulary.keys.intern(code);
    auto& buckets = vocabulary.grams;
    std::vector<std::string> terms;
    // Gives four kinds of term in turn: ASCII of three characters, two kinds with a two-byte
    // character, and ASCII runs of varying length. For example 0 gives "aa0", 3 gives "d" and 7
    // gives "hhaa", which is too long to pack.
    for (int i = 0; i < 400; ++i) {
        const auto letter = static_cast<char>('a' + i % 26);
        const auto other = static_cast<char>('a' + i / 26);
        switch (i % 4) {
        case 0: terms.push_back({letter, other, '0'}); break;
        case 1: terms.push_back({letter, '\xC3', '\xA7'}); break;
        case 2: terms.push_back({'\xC3', static_cast<char>(0x80 + i % 64), other}); break;
        default: terms.push_back(std::string(1 + i % 3, letter) + std::string(i % 9 == 3 ? 0 : 2, other)); break;
        }
    }
    for (Buckets::Position p = 0; p < terms.size(); ++p) buckets.add(terms[p], p);
    // Finishing the vocabulary comes before asciiGramId is asked, and after all codes and grams
    // are in, as the offset of the gram ids depends on the number of codes.
    vocabulary.finish();
    // The three codes take the ids 0 to 2, so the gram with bucket id 0 has the id 3 in the
    // vocabulary.
    constexpr std::uint32_t offset = 3;
    for (const auto& term : terms) {
        // A packed gram has room for three bytes, so longer terms cannot be asked for in this way.
        if (term.size() > 3) continue;
        // A three-byte term with a character beyond ASCII has an id in the buckets, yet the ASCII
        // lookup must answer `none` for it.
        const auto expected = Text::isASCII(term) ? offset + buckets.id(term) : PackedGramIds::none;
        EXPECT_EQ(vocabulary.asciiGramId(PackedGrams::pack(term)), expected) << term;
    }
    for (const std::string absent : {"zzz", "a", "b0", "\xC3\xA7", "AKS"}) {
        // Guards the list of absent grams itself: were one of them among the generated terms, the
        // next check would fail for the wrong reason. "AKS" is present as a code, and must still
        // not be found as a gram.
        ASSERT_EQ(buckets.id(absent), PackedGramIds::none) << absent;
        EXPECT_EQ(vocabulary.asciiGramId(PackedGrams::pack(absent)), PackedGramIds::none) << absent;
    }
}

TEST(TextPositions, KeepsTheFirstPositionOfEachText) {
    TextPositions positions;
    // The empty text is a valid key, so an empty table must not mistake an unused slot for it.
    EXPECT_FALSE(positions.contains(""));
    // Enough texts to grow the table several times: repeats, the empty text, texts sharing a start.
    std::map<std::string, std::uint32_t> expected;
    // Every seventh text is empty and the others repeat after 150. "t1" is first seen at 1 and
    // must keep that position when it returns at 151; "t7" is first seen at 157, because 7 itself
    // gives the empty text.
    for (std::uint32_t i = 0; i < 500; ++i) {
        const auto text = i % 7 == 0 ? std::string() : "t" + std::to_string(i % 150);
        positions.tryEmplace(text, i);
        expected.try_emplace(text, i);
    }
    EXPECT_EQ(positions.size(), expected.size());
    for (const auto& [text, position] : expected) EXPECT_EQ(positions.find(text), position) << text;
    for (const std::string absent : {"t150", "t", "T1", "t1 ", "t1x"}) EXPECT_FALSE(positions.contains(absent)) << absent;
    // Collected into a map because the order of the visit is not part of what is tested. The
    // comparison still notices a missing text, an extra one or a wrong position.
    std::map<std::string, std::uint32_t> visited;
    positions.forEach([&](std::string_view text, std::uint32_t position) { visited.emplace(text, position); });
    EXPECT_EQ(visited, expected);
}

TEST(CanonicalPositions, KeepTheFirstPositionOfEachTextAsACanonicalMapDoes) {
    // Composed and decomposed spellings, singletons (the Kelvin and Ohm signs), Hangul syllables and
    // their letters, case apart, the empty text; enough texts to grow the table.
    std::vector<std::string> texts{"caf\u00E9", "cafe\u0301", "Caf\u00E9", "\u212Aelvin", "Kelvin", "\u2126m",
                                   "\u03A9m", "\uD55C\uAE00", "\u1112\u1161\u11AB\u1100\u1173\u11AF", "",
                                   "\u6771\u4EAC", "a\u0323\u0307", "a\u0307\u0323", "\u1EA1\u0307", "Z\u00FCrich"};
    // Numbers repeat after 40 and the accent changes its spelling in between: step 0 gives "t0"
    // with a composed letter, step 40 the same with a decomposed one. Both are one key, so the
    // later one must get the earlier one's position.
    for (int i = 0; i < 60; ++i) texts.push_back("t" + std::to_string(i % 40) + (i % 3 == 0 ? "\u00E9" : "e\u0301"));
    CanonicalPositions positions;
    // The reference is a map that already compares keys by canonical equivalence; the table must
    // agree with it on every text.
    CanonicalMap<std::uint32_t> plain;
    EXPECT_TRUE(positions.empty());
    for (std::uint32_t i = 0; i < texts.size(); ++i) {
        const auto kept = plain.try_emplace(texts[i], i).first->second;
        // tryEmplace returns the position that is kept, which for a text met before is the old one
        // and not the one passed in.
        EXPECT_EQ(positions.tryEmplace(texts[i], i), kept) << texts[i];
    }
    EXPECT_EQ(positions.size(), plain.size());
    for (const auto& text : texts) {
        const auto it = positions.find(text);
        ASSERT_NE(it, positions.end()) << text;
        EXPECT_EQ(it->second, plain.at(text)) << text;
        EXPECT_EQ(positions.at(text), plain.at(text)) << text;
    }
    // Dropping the accent, changing the case or taking only the first Hangul syllable makes
    // another text. "t40" with an accent was never added, as the numbers stop at 39.
    for (const std::string absent : {"cafe", "kelvin", "\u1112\u1161\u11AB", "t40e\u0301", " "}) {
        EXPECT_EQ(positions.find(absent), positions.end()) << absent;
        EXPECT_THROW(positions.at(absent), std::out_of_range);
    }
}

// An empty list must give an index that can be used like any other, with empty tables and no alias
// references.
TEST(PhoneticIndexBuild, AnEmptyListGivesAnEmptyIndex) {
    const auto index = PhoneticIndex::build({}, PhoneticIndex::fnvOffsetBasis);
    EXPECT_EQ(index.fingerprint, PhoneticIndex::fnvOffsetBasis);
    EXPECT_THAT(index.canonicals, IsEmpty());
    EXPECT_TRUE(index.terms.keys.empty() && index.terms.grams.empty() && index.aliasTerms.keys.empty() &&
                index.aliasTerms.grams.empty() && index.firstIndexByCanonical.empty());
    EXPECT_THAT(index.allAliasRefs, IsEmpty());
}

TEST(PhoneticIndexBuild, IndexesEveryEntryByPosition) {
    // Covers an entry without any text, empty variants beside real ones, the same canonical twice,
    // and one that gives no alias forms. Each must still hold its own position.
    const std::vector<DictionaryEntry> entries{manual("", {""}), manual("Blue Harbor", {"", "blue harbour"}),
                                               manual("Blue Harbor"), manual("ana@example.com")};
    const auto index = PhoneticIndex::build(entries, 42);
    // The index stores the fingerprint it is handed and does not work it out, so the caller must
    // pass the one belonging to the list.
    EXPECT_EQ(index.fingerprint, 42u);
    EXPECT_THAT(index.canonicals, ElementsAre("", "Blue Harbor", "Blue Harbor", "ana@example.com"));
    EXPECT_THAT(index.surfacesOf(0), IsEmpty());
    // An entry without text has an empty range of forms but is not left out, since removing it
    // would shift the positions of all entries after it.
    EXPECT_EQ(index.entryRefs[0].formBegin, index.entryRefs[0].formEnd);
    EXPECT_THAT(index.surfacesOf(1), ElementsAre("Blue Harbor", "blue harbour"));
    EXPECT_EQ(index.surfaceForms.keys[index.entryRefs[1].formBegin].primary, Phonetics::doubleMetaphone("Blue Harbor").primary);
    EXPECT_EQ(index.firstIndexByCanonical.at(""), 0u);
    // Of two entries with one canonical the first position is kept; the grams below still list
    // both.
    EXPECT_EQ(index.firstIndexByCanonical.at("Blue Harbor"), 1u);
    EXPECT_THAT(index.terms.grams.at("har"), ElementsAre(1, 2));
    // Counts the single words "Blue" and "Harbor" but not the joined form, hence 2 where there are
    // three alias forms.
    EXPECT_THAT(index.aliasComponentCounts, ElementsAre(0, 2, 2, 0));
    // Three forms for each of the two "Blue Harbor" entries. Equal forms of different entries are
    // not merged, as each reference names its own entry.
    ASSERT_EQ(index.allAliasRefs.size(), 6u);
    // References follow entry order, so 0 to 2 belong to position 1 and number 3 is the first form
    // of position 2.
    EXPECT_EQ(index.allAliasRefs[3], (PhoneticIndex::AliasRef{2, "BlueHarbor", "PLHRPR", "PLHRPR",
                                                               HintProvenance::joinedWhole}));
    EXPECT_EQ(index.aliasGrams(3), DictionaryApplier::grams("BlueHarbor", 3));
    EXPECT_TRUE(ascendingWithoutRepeats(index.terms.keys) && ascendingWithoutRepeats(index.terms.grams) &&
                ascendingWithoutRepeats(index.aliasTerms.keys) && ascendingWithoutRepeats(index.aliasTerms.grams));
}

TEST(PhoneticIndexBuild, EveryAliasFormHasItsOwnCodesGramsAndTerms) {
    // Forms shared by several entries, short and accented forms, a form of one gram.
    const std::vector<DictionaryEntry> entries{manual("James Okafor"), manual("Maria Okafor"), manual("James Okafor Labs"),
                                               manual("DataGrid"), manual("Zo\u00EB M\u00FCller"), manual("M\u00FCller Labs"),
                                               manual("Abc Xyzzy"), manual("SmithGrid"), manual("Smith Grid"),
                                               manual("\"Jean-Luc\" O'Brien, R&D (Labs)"), manual("Acme 2.0 Inc."),
                                               manual("Crème Brûlée Studio"), manual("a b"), manual("Qz X"),
                                               manual("Supercalifragilistic Expialidocious Wonderlandia"),
                                               manual("Abcabcabcabcabcabcabcabcabcabc Zyx"), manual("Tab\tSeparated Vt\x0bWords")};
    const auto index = PhoneticIndex::build(entries, 0);
    // Codes take the ids below this number and grams the ids from it upwards, which is what
    // separates the two kinds further down.
    const auto codes = static_cast<std::uint32_t>(index.aliasTerms.keys.size());
    // Runs on across all entries, because the index keeps the alias references of the whole list
    // in one row.
    std::size_t r = 0;
    for (PhoneticIndex::Position p = 0; p < entries.size(); ++p) {
        for (const auto& [form, provenance] : DictionaryApplier::aliasForms(entries[p].canonical)) {
            ASSERT_LT(r, index.allAliasRefs.size());
            const auto code = Phonetics::doubleMetaphone(form);
            const auto grams = DictionaryApplier::grams(form, 3);
            EXPECT_EQ(index.allAliasRefs[r], (PhoneticIndex::AliasRef{p, form, code.primary, code.alternate, provenance}));
            EXPECT_EQ(index.aliasGrams(r), grams) << form;
            EXPECT_EQ(index.aliasForms.keys[index.aliasFormOf[r]].text, form);
            // The set sorts by id and merges a primary code with an equal alternate, so it states
            // the required list directly. Empty codes are left out, as they are no terms.
            std::set<std::uint32_t> expected;
            for (const auto* key : {&code.primary, &code.alternate})
                if (!key->empty()) expected.insert(index.aliasTerms.keyId(*key));
            for (const auto& gram : grams) expected.insert(index.aliasTerms.gramId(gram));
            // The terms of form r end where those of r + 1 begin, so `aliasTermBegin` needs one
            // more value than there are forms.
            const std::vector<std::uint32_t> listed(index.aliasFormTerms.begin() + index.aliasTermBegin[r],
                                                    index.aliasFormTerms.begin() + index.aliasTermBegin[r + 1]);
            // Ascending, each once, the codes up to `aliasKeyTermEnd`.
            EXPECT_EQ(listed, std::vector<std::uint32_t>(expected.begin(), expected.end())) << form;
            // Splits the form's range in two: the ids before this point must be codes and the ids
            // from it on must be grams.
            const auto keyEnd = index.aliasKeyTermEnd[r];
            for (auto t = index.aliasTermBegin[r]; t < index.aliasTermBegin[r + 1]; ++t)
                EXPECT_EQ(index.aliasFormTerms[t] < codes, t < keyEnd) << form;
            ++r;
        }
    }
    // Every reference in the index was accounted for; a surplus one at the end would go unnoticed
    // in the loop.
    EXPECT_EQ(r, index.allAliasRefs.size());
}

TEST(PhoneticIndexBuild, AliasReferencesReadTheSameInMovedAndCopiedIndexes) {
    // Lists whose alias texts fit a string's inline buffer, and a longer one; the index built is
    // gone before its copy and the index it was moved into are read.
    for (const auto& entries : {std::vector<DictionaryEntry>{manual("a b")},
                                std::vector<DictionaryEntry>{manual("James Okafor"), manual("Maria Okafor Labs")}}) {
        std::vector<PhoneticIndex::AliasRef> expected;
        std::vector<std::string> texts;
        for (PhoneticIndex::Position p = 0; p < entries.size(); ++p)
            for (const auto& [form, provenance] : DictionaryApplier::aliasForms(entries[p].canonical)) {
                const auto code = Phonetics::doubleMetaphone(form);
                texts.insert(texts.end(), {form, code.primary, code.alternate});
                // The texts stay blank for now. `texts` is still growing, and growth may move its
                // strings and leave anything pointing into them dangling.
                expected.push_back({p, {}, {}, {}, provenance});
            }
        for (std::size_t r = 0; r < expected.size(); ++r) {
            // Three texts were stored for each reference, so reference 1 finds its surface at 3
            // and its codes at 4 and 5.
            expected[r].surface = texts[3 * r];
            expected[r].primary = texts[3 * r + 1];
            expected[r].alternate = texts[3 * r + 2];
        }
        auto built = std::make_unique<PhoneticIndex>(PhoneticIndex::build(entries, 0));
        // The copy has to be made before the move, which leaves the source without usable
        // contents. Destroying the source afterwards makes references that still pointed into it
        // fail to match, or be caught by a memory checker.
        const PhoneticIndex copied = *built;
        const PhoneticIndex moved = std::move(*built);
        built.reset();
        EXPECT_EQ(copied.allAliasRefs, expected);
        EXPECT_EQ(moved.allAliasRefs, expected);
    }
}

TEST(PhoneticIndexBuild, NumbersAliasGramsByTheirFirstFormThenInTextOrder) {
    // Forms whose new grams sort before and between known ones, repeated grams, forms of one or two
    // characters, accented, mixed-script and CJK forms.
    const std::vector<DictionaryEntry> entries{
        manual("Zyx Harbor"), manual("Harbor Abba"), manual("Abcabcabcabc Zyxw"), manual("Qz X"), manual("Ab Cd"),
        manual("Zo\u00EB M\u00FCller"), manual("M\u00FCller Muller"), manual("\u6771\u4EAC Tower"),
        manual("Tower Harborside"), manual("BlueHarbor Aaaa"), manual("Smith Grid"), manual("SmithGrid")};
    const auto index = PhoneticIndex::build(entries, 0);
    std::vector<std::string> expected;
    // Remembers the grams already numbered, so only new ones join the expected order. "ZyxHarbor"
    // brings seven in text order, from "arb" to "zyx"; "Harbor" adds none; "HarborAbba" then adds
    // "abb", "bba", "ora" and "rab" as numbers 7 to 10, although "abb" sorts before "arb".
    std::set<std::string> seen;
    for (const auto& entry : entries)
        for (const auto& [form, provenance] : DictionaryApplier::aliasForms(entry.canonical))
            for (const auto& gram : DictionaryApplier::grams(form, 3))
                if (seen.insert(gram).second) expected.push_back(gram);
    std::vector<std::string> numbered;
    for (std::uint32_t id = 0; id < index.aliasTerms.grams.size(); ++id)
        numbered.emplace_back(index.aliasTerms.grams.text(id));
    EXPECT_EQ(numbered, expected);
}

TEST(PhoneticIndexBuild, ListsEachEntrysTermsAscendingCodesFirst) {
    // Empty surfaces, variants sharing codes and grams, accented, decomposed, CJK and short surfaces;
    // a code met before beside a new one that spells lower (Zoo codes S, Ace AS).
    const std::vector<DictionaryEntry> entries{manual("Zoo"), manual("Ace", {"Zoo"}),
        manual("", {""}), manual("Blue Harbor", {"", "blue harbour"}), manual("Zo\u00EB M\u00FCller", {"zoe muller", "Zoe\u0308"}),
        manual("\u6771\u4EAC"), manual("ana@example.com"), manual("Smith", {"Schmidt", "SMITH"}), manual("ab"), manual("Blue Harbor")};
    const auto index = PhoneticIndex::build(entries, 0);
    for (std::size_t p = 0; p < entries.size(); ++p) {
        // Gathers the terms of all the entry's surfaces, so a code or gram shared by the canonical
        // and a variant is expected once. The order is that of the ids, not of the spellings.
        std::set<std::uint32_t> expected;
        for (const auto surface : index.surfacesOf(p)) {
            const auto code = Phonetics::doubleMetaphone(surface);
            for (const auto* key : {&code.primary, &code.alternate})
                if (!key->empty()) expected.insert(index.terms.keyId(*key));
            for (const auto& gram : DictionaryApplier::grams(surface, 3)) expected.insert(index.terms.gramId(gram));
        }
        const auto& ref = index.entryRefs[p];
        // The entry's terms lie in one long row shared by all entries, and the reference holds the
        // half-open range within it. An entry without text has an empty range.
        const std::vector<std::uint32_t> listed(index.entryTerms.begin() + ref.termBegin, index.entryTerms.begin() + ref.termEnd);
        EXPECT_EQ(listed, std::vector<std::uint32_t>(expected.begin(), expected.end())) << entries[p].canonical;
        // The other direction: each term listed for an entry must list that entry's position in
        // turn. The binary search relies on those positions ascending.
        for (const auto id : listed) {
            const auto postings = index.terms.postings(id);
            EXPECT_TRUE(std::binary_search(postings.begin(), postings.end(), static_cast<PhoneticIndex::Position>(p)));
        }
    }
}

// Checks one form of a prepared set against a key built alone from the same text and code.
// Preparing many at once may share work, but none of that may show in the result.
void expectPreparedAlone(const TermDistance::Forms& forms, std::size_t i, std::string_view primary) {
    const TermDistance::Key alone(forms.keys[i].text, std::string(primary));
    const auto& key = forms.keys[i];
    EXPECT_EQ(std::tie(key.lowered, key.primary), std::tie(alone.lowered, alone.primary)) << key.text;
    // This has to be an assertion that stops the function, as the block below reads `unicode` on
    // both keys and exists only for keys that are not plain.
    ASSERT_EQ(key.plain(), alone.plain()) << key.text;
    if (!key.plain()) {
        EXPECT_EQ(key.unicode->canonicalLowered, alone.unicode->canonicalLowered);
        EXPECT_EQ(key.unicode->symbols, alone.unicode->symbols);
        EXPECT_EQ(key.unicode->symbolCounts.counts, alone.unicode->symbolCounts.counts);
        EXPECT_EQ(key.unicode->symbolCounts.length, alone.unicode->symbolCounts.length);
    }
    const auto sketch = alone.sketch();
    const auto& made = forms.sketches[i];
    EXPECT_EQ(std::tie(made.text, made.code, made.textLength, made.codeLength, made.countable),
              std::tie(sketch.text, sketch.code, sketch.textLength, sketch.codeLength, sketch.countable))
        << key.text;
    const auto code = TermDistance::CodeSymbols::of(primary);
    // A code that cannot be turned into symbols still has its place in `codes`, filled with a
    // default value, so that one number leads to the same form in every array of the set.
    const auto expected = code.value_or(TermDistance::CodeSymbols{});
    EXPECT_EQ(std::tie(forms.codes[i].symbols, forms.codes[i].asPattern, forms.codes[i].length),
              std::tie(expected.symbols, expected.asPattern, expected.length))
        << key.text;
    // Set to 1 only when both halves are available, a countable sketch of the text and symbols for
    // the code; one of them alone gives 0.
    EXPECT_EQ(forms.fast[i], sketch.countable && code ? 1 : 0) << key.text;
}

TEST(PhoneticIndexBuild, PreparesEverySurfaceAndAliasFormAsOnItsOwn) {
    // Forms repeated across entries (first names, company words), accented, CJK and CR LF texts.
    const std::vector<DictionaryEntry> entries{
        manual("James Okafor", {"james okafor", "Jim"}), manual("James Lindqvist"), manual("Okafor Labs"),
        manual("Zo\u00EB M\u00FCller", {"zoe muller"}), manual("M\u00FCller Labs"), manual("\u6771\u4EAC Tower"),
        manual("Tower\r\nLabs"), manual("DataGrid"), manual("Data Grid Labs"), manual("\u00C9coleNormale"),
        manual("James Okafor"), manual("\u212Aelvin Labs"), manual(std::string(70, 'x') + " " + std::string(70, 'Y'))};
    const auto index = PhoneticIndex::build(entries, 0);
    for (std::size_t p = 0; p < entries.size(); ++p) {
        const auto& ref = index.entryRefs[p];
        // The canonical, then the variants, empty ones left out.
        std::vector<std::string> surfaces;
        // Rebuilds the order the index must use, canonical first and then the variants as listed.
        if (!entries[p].canonical.empty()) surfaces.push_back(entries[p].canonical);
        for (const auto& variant : entries[p].variants)
            if (!variant.empty()) surfaces.push_back(variant);
        // Stops the test on a wrong count, since the loop below would otherwise read forms
        // belonging to the next entry.
        ASSERT_EQ(ref.formEnd - ref.formBegin, surfaces.size());
        EXPECT_THAT(index.surfacesOf(static_cast<PhoneticIndex::Position>(p)), ElementsAreArray(surfaces));
        for (std::size_t s = 0; s < surfaces.size(); ++s) {
            EXPECT_EQ(index.surfaceForms.keys[ref.formBegin + s].text, surfaces[s]);
            expectPreparedAlone(index.surfaceForms, ref.formBegin + s, Phonetics::doubleMetaphone(surfaces[s]).primary);
        }
    }
    // Forms of one text share one prepared form, made once.
    ASSERT_EQ(index.aliasFormOf.size(), index.allAliasRefs.size());
    // Maps each text to the first form number seen for it. "James" occurs as an alias in several
    // entries, and every later reference must lead to that same number.
    std::map<std::string_view, std::uint32_t> formOfText;
    for (std::size_t r = 0; r < index.allAliasRefs.size(); ++r) {
        const auto f = index.aliasFormOf[r];
        ASSERT_LT(f, index.aliasForms.size());
        EXPECT_EQ(formOfText.try_emplace(index.allAliasRefs[r].surface, f).first->second, f);
        EXPECT_EQ(index.aliasForms.keys[f].text, index.allAliasRefs[r].surface);
        expectPreparedAlone(index.aliasForms, f, index.allAliasRefs[r].primary);
    }
    // As many forms as different texts: none was prepared twice and none is left without a
    // reference.
    EXPECT_EQ(index.aliasForms.size(), formOfText.size());
}

TEST(PhoneticIndexBuild, ListsAnAliasUnderItsAlternateCodeOnlyWhenItDiffers) {
    // Smith codes SM0 with alternate XMT; Grid codes KRT for both.
    const auto index = PhoneticIndex::build({manual("Smith Grid")}, 0);
    // The alias references are 0 for the joined form, 1 for "Smith" and 2 for "Grid". "Smith"
    // appears under both of its codes, while "Grid", whose two codes are equal, must appear once
    // and not as {2, 2}.
    EXPECT_THAT(index.aliasTerms.keys.at("SM0"), ElementsAre(1));
    EXPECT_THAT(index.aliasTerms.keys.at("XMT"), ElementsAre(1));
    EXPECT_THAT(index.aliasTerms.keys.at("KRT"), ElementsAre(2));
}

// --- Retrieval --------------------------------------------------------------------------------------

TEST(PhoneticIndexLookup, IsTheUnionOfCodeAndGramMatchesAscending) {
    const std::vector<DictionaryEntry> entries{manual("Kubernetes"), manual("Grafana"), manual("Cooper"),
                                               manual("Nettles"), manual("Loki")};
    const auto index = PhoneticIndex::build(entries, 0);
    // The spans share different things with the entries: "cooper netties" runs across its space to
    // "ern" and "rne", which occur in "Kubernetes", and "graph" shares "gra" with "Grafana".
    for (const std::string span : {"cooper netties", "graph", "low key", "zzz"}) {
        const auto key = Phonetics::doubleMetaphone(span);
        const auto grams = DictionaryApplier::grams(span, 3);
        std::vector<PhoneticIndex::Position> expected;
        for (std::size_t p = 0; p < entries.size(); ++p) {
            // An entry is expected as soon as one of its surfaces shares a code or a gram with the
            // span; further matches add nothing, so no position comes twice.
            bool shares = false;
            for (const auto& surface : index.surfacesOf(p)) {
                const auto code = Phonetics::doubleMetaphone(surface);
                // Either code of the surface may match either code of the span. Empty codes are
                // excluded, or two terms without a code would count as sounding alike.
                for (const auto* c : {&code.primary, &code.alternate})
                    shares = shares || (!c->empty() && (*c == key.primary || *c == key.alternate));
                const auto surfaceGrams = DictionaryApplier::grams(surface, 3);
                for (const auto& g : grams) shares = shares || std::count(surfaceGrams.begin(), surfaceGrams.end(), g) > 0;
            }
            if (shares) expected.push_back(static_cast<PhoneticIndex::Position>(p));
        }
        EXPECT_EQ(PhoneticIndex::lookup(key, grams, index.terms.keys, index.terms.grams), expected) << span;
    }
}

TEST(PhoneticIndexAliasCandidates, ListCodeHitsThenGramHitsUpTo256) {
    PhoneticIndex index;
    // All 300 references share one gram, more than the limit lets through. Each names an entry
    // equal to its own number, so the results can be read as plain numbers.
    for (PhoneticIndex::Position r = 0; r < 300; ++r) {
        index.allAliasRefs.push_back({r, "form", "", "", HintProvenance::constituent});
        index.aliasTerms.grams.add("abc", r);
    }
    // The code is entered in the references as well as in the buckets below, since a built index
    // has it in both places and the two prefilters compared later must agree.
    index.allAliasRefs[5].primary = "XYZ";
    index.allAliasRefs[299].alternate = "XYZ";
    index.aliasTerms.keys.add("XYZ", 5);
    index.aliasTerms.keys.add("XYZ", 299);
    // An index filled by hand needs this step before candidates are asked for, in place of what
    // building does.
    index.finishAliasTerms();
    const auto positions = [](const std::vector<const PhoneticIndex::AliasRef*>& refs) {
        std::vector<PhoneticIndex::Position> out;
        for (const auto* ref : refs) out.push_back(ref->entry);
        return out;
    };
    // Empty codes match nothing, so only the gram counts and the list is cut after reference 255.
    const auto onlyGram = positions(index.aliasCandidates({"", ""}, {"abc"}));
    ASSERT_EQ(onlyGram.size(), 256u);
    EXPECT_EQ(onlyGram.front(), 0u);
    EXPECT_EQ(onlyGram.back(), 255u);

    // The code hits 5 and 299 come first and leave 254 places for gram hits. Reference 299 gets in
    // only by its code, since the grams alone stop long before it. The code is given as both
    // primary and alternate, which must not list the hits twice.
    const auto withCode = positions(index.aliasCandidates({"XYZ", "XYZ"}, {"abc"}));
    ASSERT_EQ(withCode.size(), 256u);
    EXPECT_THAT(std::vector(withCode.begin(), withCode.begin() + 4), ElementsAre(5, 299, 0, 1));
    EXPECT_EQ(std::set(withCode.begin(), withCode.end()).size(), 256u) << "a code hit is not listed again";

    // Both prefilters must return the same references in the same order, as the limit would
    // otherwise drop different ones.
    for (const auto prefilter : {AliasPrefilter::blockPredicateScan, AliasPrefilter::buckets})
        EXPECT_EQ(positions(aliasCandidates(prefilter, index, {"XYZ", "XYZ"}, {"abc"})), withCode);
    // The full scan takes no notice of the span and has no limit: nothing matches here, and still
    // all 300 come back.
    EXPECT_EQ(positions(aliasCandidates(AliasPrefilter::fullScan, index, {"QQ", "QQ"}, {"zzz"})).size(), 300u);
}

// --- Cache --------------------------------------------------------------------------------------------

TEST(PhoneticIndexCache, RebuildsOnlyWhenSpellingsChange) {
    PhoneticIndexCache cache;
    std::vector<DictionaryEntry> entries{manual("Grafana"), manual("Loki")};
    const auto first = cache.index(entries);
    // Compares the handles and not the contents, so an equal index built anew would fail.
    EXPECT_EQ(cache.index(entries), first);
    entries[0].score = 0.2;
    EXPECT_EQ(cache.index(entries), first) << "a score is no spelling";

    auto more = entries;
    more[1].variants = {"low key"};
    const auto second = cache.index(more);
    EXPECT_NE(second, first);
    EXPECT_THAT(second->surfacesOf(1), ElementsAre("Loki", "low key"));
    // Going back to the earlier spellings must give their index and not the newer one still at
    // hand, which would list "low key" too.
    const auto again = cache.index(entries);
    EXPECT_THAT(again->surfacesOf(1), ElementsAre("Loki")) << "an older list after a newer one is rebuilt";

    EXPECT_EQ(cache.index({}), cache.index({}));
}

TEST(PhoneticIndexCache, ServesSharedListsOfADictionaryAsItChanges) {
    PhoneticIndexCache cache;
    UserDictionary dict = dictionaryOf({manual("Grafana"), manual("Loki")});
    const auto first = cache.indexOfShared(dict.allShared());
    EXPECT_EQ(cache.indexOfShared(dict.allShared()), first);
    // A plain copy of the list must be recognised by its spellings, not only by being the same
    // shared list.
    EXPECT_EQ(cache.index(dict.all()), first);

    dict.update(EntryID("test:0"), [](DictionaryEntry& entry) { entry.score = 0.1; });
    EXPECT_EQ(cache.indexOfShared(dict.allShared()), first) << "a score is no spelling";
    dict.update(EntryID("test:1"), [](DictionaryEntry& entry) { entry.variants = {"low key"}; });
    const auto renamed = cache.indexOfShared(dict.allShared());
    EXPECT_NE(renamed, first);
    EXPECT_TRUE(renamed->indexes(dict.all()));
    // Indexes a different list in between, so that the next request for the shared list cannot
    // simply be answered with whatever was served last.
    EXPECT_FALSE(cache.index({manual("Grafana"), manual("Loki")})->indexes(dict.all()));
    EXPECT_TRUE(cache.indexOfShared(dict.allShared())->indexes(dict.all())) << "the list last shared is not trusted "
                                                                               "after another list was indexed";
}

TEST(PhoneticIndexCache, NeverServesAnIndexOfAnotherList) {
    const std::vector<DictionaryEntry> listed{manual("Grafana"), manual("Loki")};
    const std::vector<DictionaryEntry> other{manual("Grafana"), manual("Loky")};
    // An index whose fingerprint collides with another list's is not that list's index.
    const auto forged = PhoneticIndex::build(listed, PhoneticIndex::fingerprintOf(other));
    EXPECT_FALSE(forged.indexes(other));
    EXPECT_TRUE(forged.indexes(listed));
    // A list that is merely the beginning of the indexed one must be refused too, so the number of
    // entries counts.
    EXPECT_FALSE(forged.indexes({listed[0]}));

    // An empty variant is not indexed but is spelled: the list is another list.
    auto emptyVariant = listed;
    emptyVariant[1].variants = {""};
    const auto built = PhoneticIndex::build(listed, PhoneticIndex::fingerprintOf(listed));
    EXPECT_FALSE(built.indexes(emptyVariant));

    // The two lists hold the same bytes once 0x1F is taken for a separator. The cache must give
    // each its own index, one with a single surface and the other with two.
    PhoneticIndexCache cache;
    const std::vector<DictionaryEntry> joined{manual("a\x1f" "b")};
    const std::vector<DictionaryEntry> split{manual("a", {"b"})};
    EXPECT_THAT(cache.index(joined)->canonicals, ElementsAre("a\x1f" "b"));
    EXPECT_THAT(cache.index(split)->surfacesOf(0), ElementsAre("a", "b"));
}

// Copying an applier hands on the same cache object, so an index built through one copy serves the
// others.
TEST(PhoneticIndexCache, IsSharedByApplierCopies) {
    const auto original = applier();
    const auto copy = original;
    EXPECT_EQ(copy.indexCache, original.indexCache);
    const std::vector<DictionaryEntry> entries{manual("Grafana")};
    EXPECT_EQ(copy.indexCache->index(entries), original.indexCache->index(entries));
    EXPECT_NE(applier().indexCache, original.indexCache) << "every construction has its own cache";
}

TEST(PhoneticIndexCache, ServesConcurrentCallersTheIndexOfTheirOwnList) {
    PhoneticIndexCache cache;
    const std::vector<DictionaryEntry> first{manual("Grafana"), manual("Loki")};
    const std::vector<DictionaryEntry> second{manual("Kubernetes"), manual("Prometheus"), manual("Tempo")};
    // Threads only count their failures here, and the count is checked after all have ended.
    std::atomic<int> wrong = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                // Threads with even and odd numbers begin with different lists and each changes
                // list at every step, so the cache keeps being asked for a list other than the one
                // just served.
                const auto& list = (i + t) % 2 == 0 ? first : second;
                if (!cache.index(list)->indexes(list)) ++wrong;
            }
        });
    }
    // Joining has to come before the count is read, and before the cache and lists that the
    // threads use by reference go out of scope.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong, 0);
}

// Copies of one applier share what the last draft gave (its rankings, windows and evidence):
// callers on several threads, alternating drafts and dictionaries, each get what a fresh applier gives.
TEST(DictionaryApplierMemo, ServesConcurrentCallersTheResultsOfTheirOwnDraft) {
    const auto first = dictionaryOf({manual("Kubernetes"), manual("Grafana"), manual("Loki"), manual("ServiceMesh")});
    const auto second = dictionaryOf({learned("Kubernetes", 0.3), manual("Tempo"), manual("Grafana Cloud")});
    const std::vector<std::string> drafts{"we deploy cubernetes with graphana and lokie on servicemesh",
                                          "tempoh and grafana cloud run on kubernetes", "Loki   Grafana"};
    // What one draft must give with one dictionary, for each of the three kinds of result.
    struct Expected {
        std::vector<std::string> bias;
        std::vector<DictionaryApplier::SpeculativeTerm> speculative;
        std::vector<CleanupHint> hints;
    };
    std::vector<Expected> expected;
    for (const auto* dict : {&first, &second})
        for (const auto& draft : drafts) {
            // A new applier for every pair has no earlier draft to draw on, so its results show
            // what a call gives without any reuse.
            const auto fresh = applier();
            expected.push_back({fresh.asrBiasTermsForDraft(draft, *dict, now), fresh.speculativeBiasTerms(draft, *dict, now),
                                fresh.candidateHints(draft, *dict, now)});
        }
    // Tells whether at least one pair gives something for the chosen kind of result. Without this
    // check, threads comparing empty lists with empty lists would pass and prove nothing.
    const auto some = [&](auto member) {
        return std::any_of(expected.begin(), expected.end(), [&](const Expected& e) { return !(e.*member).empty(); });
    };
    ASSERT_TRUE(some(&Expected::bias) && some(&Expected::speculative) && some(&Expected::hints));
    const auto shared = applier();
    std::atomic<int> wrong = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread captures its own copy of the applier, so the objects differ while what they
        // remember is shared. The drafts, dictionaries and expected results are used by reference
        // and only read.
        threads.emplace_back([&, t, copy = shared] {
            for (int i = 0; i < 30; ++i) {
                const auto d = static_cast<std::size_t>(i + t) % drafts.size();
                // The draft changes at every step and the dictionary every three steps, so thread
                // 0 takes the three drafts with the first dictionary and then with the second.
                // Other threads start elsewhere, which makes remembered results for another draft
                // or dictionary likely to be met.
                const auto which = static_cast<std::size_t>(i / 3 + t) % 2;
                const auto& dict = which == 0 ? first : second;
                // Expected results were stored dictionary by dictionary with all drafts in turn,
                // so the second dictionary with draft 1 lies at 1 * 3 + 1 = 4.
                const auto& want = expected[which * drafts.size() + d];
                // The three kinds are asked for one after another on the same draft, and another
                // thread may replace what is remembered between any two of them; each answer must
                // still belong to this draft and dictionary.
                if (copy.asrBiasTermsForDraft(drafts[d], dict, now) != want.bias) ++wrong;
                if (copy.speculativeBiasTerms(drafts[d], dict, now) != want.speculative) ++wrong;
                if (copy.candidateHints(drafts[d], dict, now) != want.hints) ++wrong;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong, 0);
}

} // namespace
} // namespace scrivet
