// The anchor test and the chosen-casing rule against independent readings in Python: a longest
// common subsequence by dynamic programming, and letter case by unicodedata categories.

#include "ScrivetCore/Learning/CanonicalCasing.hpp"
#include "ScrivetCore/Learning/LearningEngine.hpp"

#include "Support/ChildProcess.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>

namespace scrivet {
namespace {

// Reads the cases from the JSON file named by its first argument, recomputes each answer and
// prints the cases that disagree. An anchor needs a common subsequence of at least 0.6 of the
// inserted words, so 3 of 5 are enough and 2 are not. A casing is chosen when a capital follows a
// small letter, or when two or more letters are all capitals. A title-case letter such as ǅ is
// neither Lu nor Ll, so it rules out the all-capitals case.
constexpr std::string_view reference = R"PY(
import json, sys, unicodedata

def words(text):
    out = []
    for piece in text.split():
        start, end = 0, len(piece)
        edge = lambda ch: unicodedata.category(ch)[0] in "PS" and ch not in "'-"
        while start < end and edge(piece[start]): start += 1
        while end > start and edge(piece[end - 1]): end -= 1
        if start < end: out.append(piece[start:end].lower())
    return out

def lcs(a, b):
    row = [0] * (len(b) + 1)
    for x in a:
        diagonal = 0
        for j in range(1, len(b) + 1):
            above = row[j]
            row[j] = diagonal + 1 if x == b[j - 1] else max(row[j], row[j - 1])
            diagonal = above
    return row[len(b)]

def anchored(inserted, final):
    a, b = words(inserted), words(final)
    if not a or not b: return False
    return lcs(a, b) >= 0.6 * len(a)

def chosen(word):
    seen_lower = False
    for ch in word:
        category = unicodedata.category(ch)
        if category == "Ll": seen_lower = True
        elif category == "Lu" and seen_lower: return True
    letters = [ch for ch in word if unicodedata.category(ch).startswith("L")]
    return len(letters) >= 2 and all(unicodedata.category(ch) == "Lu" for ch in letters)

cases = json.load(open(sys.argv[1]))
wrong = []
for case in cases["anchor"]:
    if anchored(case["inserted"], case["final"]) != case["ours"]: wrong.append(case)
for case in cases["casing"]:
    if chosen(case["word"]) != case["ours"]: wrong.append(case)
print(json.dumps(wrong, ensure_ascii=False))
)PY";

// Letters of several scripts and cases (single scalars, none with an extra case property),
// digits, punctuation and symbols.
const std::vector<std::string> alphabet = {"a", "b", "k", "z", "A", "B", "K", "Z", "é", "É", "ß", "ü", "Ü", "ø",
                                           "Ø", "ω", "Ω", "д", "Д", "ǅ", "1", "7", ".", ",", "-", "'", "!", "(",
                                           "»", "€", "+", "|", "漢", "ひ"};

// Lengths count alphabet elements, not bytes: "é" or "漢" is one pick but several bytes of UTF-8.
std::string randomWord(std::mt19937& random, std::size_t maxLength) {
    std::uniform_int_distribution<std::size_t> length(1, maxLength);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string word;
    for (std::size_t i = length(random); i > 0; --i) word += alphabet[pick(random)];
    return word;
}

TEST(LearningRulesReferenceTest, AnchorAndChosenCasingAgreeWithPython) {
    std::mt19937 random(1214);
    // A small word pool so that texts share words often.
    std::vector<std::string> pool;
    for (int i = 0; i < 12; ++i) pool.push_back(randomWord(random, 5));
    // Builds 0 to maxWords words from the pool, so empty texts, which have no anchor, occur as
    // well.
    auto text = [&](std::size_t maxWords) {
        std::string out;
        const std::size_t n = std::uniform_int_distribution<std::size_t>(0, maxWords)(random);
        for (std::size_t i = 0; i < n; ++i) {
            const auto& word = pool[std::uniform_int_distribution<std::size_t>(0, pool.size() - 1)(random)];
            // No separator goes before the first word, a newline before the word at index 4 and a
            // space before the others. Words at indexes 0, 3 and 6 are upper-cased, so the same
            // pool word meets itself in different case and the comparison has to ignore case.
            out += (i ? (i % 4 == 0 ? "\n" : " ") : "") + (i % 3 == 0 ? Text::uppercased(word) : word);
        }
        return out;
    };
    // Both arrays are created up front because the script looks up both keys.
    nlohmann::json cases = {{"anchor", nlohmann::json::array()}, {"casing", nlohmann::json::array()}};
    int anchoredCount = 0;
    for (int i = 0; i < 600; ++i) {
        const std::string inserted = text(8);
        const std::string finalText = text(8);
        const bool ours = LearningEngine::sharesAnchor(inserted, finalText);
        anchoredCount += ours;
        // Our answer travels with its inputs, so a disagreement printed by the script shows the
        // texts and our result together.
        cases["anchor"].push_back({{"inserted", inserted}, {"final", finalText}, {"ours", ours}});
    }
    for (int i = 0; i < 2000; ++i) {
        const std::string word = randomWord(random, 6);
        cases["casing"].push_back({{"word", word}, {"ours", CanonicalCasing::tokenCarriesChosenCasing(word)}});
    }
    ASSERT_GT(anchoredCount, 30); // both outcomes are exercised
    const auto out = testsupport::runPythonChecker(reference, cases.dump());
    // An empty list plus the newline of print is full agreement. Otherwise the output holds the
    // differing cases.
    EXPECT_EQ(out, "[]\n");
}

} // namespace
} // namespace scrivet
