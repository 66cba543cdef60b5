/*
 * Pins the judgements made after a paste from field text read before and after it. One table
 * covers whether the inserted text arrived, another which verdict a series of samples leads to,
 * and both lean on the normalization that turns runs of white space into one space. That
 * normalization is then compared with the Unicode character database installed on the machine,
 * where there is one. The tables hand plain strings to the verifier, so no desktop is needed.
 */
#include "ScrivetMac/Insertion/InsertionVerifier.hpp"

#include "ScrivetCore/Support/Text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace scrivet {
namespace {

using Verdict = InsertionVerifier::Verdict;
using Focus = InsertionVerifier::FocusMatch;
using Sample = InsertionVerifier::Sample;
using Posts = std::vector<std::optional<std::string>>;

// An absent `pre` means the field could not be read before the paste; each entry of `posts` is a
// later reading and may be absent too.
struct LandedCase {
    const char* name;
    std::optional<std::string> pre;
    Posts posts;
    std::string inserted;
    bool landed;
};

// Text counts as landed when a later reading contains it and the earlier one did not. "say hello
// there" already held the text, so a second copy proves nothing. An unknown `pre` doesn't stand in
// the way. Inserted text that normalizes to nothing would be found in any field, hence the false
// for the empty and the white-space-only cases.
TEST(InsertionVerifier, PasteLandedJudgesNormalizedText) {
    const LandedCase cases[] = {
        {"two spaces where one was pasted", "Hi", {"Hi hello  there"}, "hello there", true},
        {"a newline where a space was pasted", "", {"hello\nthere"}, "hello there", true},
        {"tabs and a line separator", std::nullopt, {"a\t\tb\u2028c"}, "a b c", true},
        {"already there before the paste", "say hello there", {"say hello there hello there"}, "hello there", false},
        {"absent posts are skipped", std::nullopt, {std::nullopt, "x hello"}, "hello", true},
        {"only absent posts", std::nullopt, {std::nullopt, std::nullopt}, "hello", false},
        {"inserted text of white space only", "", {"a \n b"}, " \n\t ", false},
        {"empty inserted text", "", {"anything"}, "", false},
        {"the field did not change", "draft", {"draft", "draft"}, "hello", false},
        {"canonically equivalent spelling", "", {"cafe\u0301 au lait"}, "caf\u00e9", true},
        {"no posts", "", {}, "hello", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(InsertionVerifier::pasteLanded(c.pre, c.posts, c.inserted), c.landed) << c.name;
}

// The samples are in the order they were taken, each with the field's value and whether the focus
// was still on the same element.
struct VerdictCase {
    const char* name;
    std::optional<std::string> pre;
    std::vector<Sample> samples;
    std::string inserted;
    bool landingSeen;
    Verdict verdict;
};

// With unchanged text, a landing seen elsewhere outranks a moved focus, which outranks an unknown
// one; phantom is left for a focus that was kept. With changed text the last sample counts: it
// must be readable, differ from `pre` in more than white space and lack the inserted text to give
// changedWithoutText. An unknown focus doesn't prevent that verdict, but a moved focus or a
// landing seen elsewhere turns it into noCatch.
TEST(InsertionVerifier, VerdictTakesTheFirstRuleThatApplies) {
    const std::string pre = "Dear Ann,";
    const Sample same{pre, Focus::same};
    const VerdictCase cases[] = {
        {"unchanged with the focus kept", pre, {same, same, same}, "thanks", false, Verdict::phantom},
        {"one sample with the focus unknown", pre, {same, {pre, Focus::unknown}, same}, "thanks", false,
         Verdict::abstainedFocusUnknown},
        {"moved beats unknown", pre, {{pre, Focus::different}, {pre, Focus::unknown}, same}, "thanks", false,
         Verdict::abstainedFocusMoved},
        {"landing seen elsewhere", pre, {same, {pre, Focus::different}, same}, "thanks", true, Verdict::abstainedLanded},
        {"a trailing space is a change", pre, {same, {pre + " ", Focus::same}}, "thanks", false, Verdict::noCatch},
        {"an unreadable sample", pre, {same, {std::nullopt, Focus::same}}, "thanks", false, Verdict::noCatch},
        {"no value before the paste", std::nullopt, {same}, "thanks", false, Verdict::noCatch},
        {"no samples", pre, {}, "thanks", false, Verdict::noCatch},
        {"empty text", pre, {same}, "", false, Verdict::noCatch},
        {"text already there, spaced otherwise", "Dear  Ann,", {{"Dear  Ann,", Focus::same}}, "Dear Ann,", false,
         Verdict::noCatch},
        {"a canonically equivalent value is unchanged", "Ren\u00e9", {{"Rene\u0301", Focus::same}}, "thanks", false,
         Verdict::phantom},
        // The paste delivered a clipboard the text was no longer on.
        {"other text landed", pre, {same, same, {pre + " the user's clipboard", Focus::same}}, "thanks", false,
         Verdict::changedWithoutText},
        {"other text landed, the focus unknown", pre, {same, {pre + " x", Focus::unknown}}, "thanks", false,
         Verdict::changedWithoutText},
        {"other text, yet the text was seen elsewhere", pre, {same, {pre + " x", Focus::same}}, "thanks", true,
         Verdict::noCatch},
        {"other text while the focus moved", pre, {{pre, Focus::different}, {pre + " x", Focus::same}}, "thanks", false,
         Verdict::noCatch},
        {"the last sample shows the text", pre, {same, {pre + " thanks", Focus::same}}, "thanks", false, Verdict::noCatch},
        {"changed, then unreadable", pre, {{pre + " x", Focus::same}, {std::nullopt, Focus::same}}, "thanks", false,
         Verdict::noCatch},
        {"changed, then back as before", pre, {{pre + " x", Focus::same}, same}, "thanks", false, Verdict::noCatch},
        {"changed only in white space", pre, {same, {" Dear  Ann,\n", Focus::same}}, "thanks", false, Verdict::noCatch},
    };
    // The second call serves the failure message, which shows the verdict in its raw form.
    for (const auto& c : cases)
        EXPECT_EQ(InsertionVerifier::verdict(c.pre, c.samples, c.inserted, c.landingSeen), c.verdict)
            << c.name << ": " << toRaw(InsertionVerifier::verdict(c.pre, c.samples, c.inserted, c.landingSeen));
}

// The first case also drops white space at both ends. In the second the accent disappears together
// with the space it sits on, because the whole character is replaced.
TEST(InsertionVerifier, NormalizationCountsACharacterByItsFirstScalar) {
    EXPECT_EQ(InsertionVerifier::normalized("  a \r\n\t b  "), "a b");
    // A space carrying a combining mark is one character whose first scalar is white space.
    EXPECT_EQ(InsertionVerifier::normalized("a \u0301b"), "a b");
    // Neither the zero-width space nor the byte-order mark is white space.
    EXPECT_EQ(InsertionVerifier::normalized("a\u200bb\ufeffc"), "a\u200bb\ufeffc");
}

// The White_Space code points of the Unicode character database, when Debian's unicode-data is there.
std::vector<char32_t> propListWhiteSpace() {
    // If the file can't be opened, the first getline fails and the list comes back empty, which
    // the caller takes as a reason to skip.
    std::ifstream file("/usr/share/unicode/PropList.txt");
    std::vector<char32_t> points;
    std::string line;
    while (std::getline(file, line)) {
        const auto semicolon = line.find(';');
        if (semicolon == std::string::npos) continue;
        // "0020          ; White_Space # Zs       SPACE": the property alone (not Pattern_White_Space).
        std::istringstream property(line.substr(semicolon + 1));
        std::string name;
        // Extraction stops at white space, so the remark after the property's name is left out of
        // the comparison.
        property >> name;
        if (name != "White_Space") continue;
        const std::string range = line.substr(0, line.find_first_of(" ;"));
        // A line names one code point or a range. "0009..000D" is parsed as hexadecimal 9 to 13
        // and adds five points; for "0020" there are no dots, substr takes the whole string and
        // `last` equals `first`.
        const auto dots = range.find("..");
        const auto first = std::stoul(range.substr(0, dots), nullptr, 16);
        const auto last = dots == std::string::npos ? first : std::stoul(range.substr(dots + 2), nullptr, 16);
        for (auto cp = first; cp <= last; ++cp) points.push_back(static_cast<char32_t>(cp));
    }
    return points;
}

TEST(InsertionVerifier, NormalizationSplitsAtEveryWhiteSpaceOfTheCharacterDatabase) {
    const auto whiteSpace = propListWhiteSpace();
    if (whiteSpace.empty()) GTEST_SKIP() << "/usr/share/unicode/PropList.txt is absent (Debian package unicode-data)";
    // A lower bound on the parsed list, so that a parser that misses lines can't make the loops
    // below pass on a handful of characters.
    ASSERT_GE(whiteSpace.size(), 25u);
    for (const char32_t cp : whiteSpace) {
        const std::string space = Text::fromCodePoint(cp);
        // The character stands twice between the words and once at the end, which tests collapsing
        // and trimming together.
        EXPECT_EQ(InsertionVerifier::normalized("one" + space + space + "two" + space), "one two")
            << "U+" << std::hex << static_cast<std::uint32_t>(cp);
    }
    // Every other code point of the first planes' separators and controls stays.
    for (char32_t cp = 1; cp < 0x3100; ++cp) {
        // White space from the list was covered above. Of the rest, the controls, format
        // characters and space separators are tried, being the ones most easily mistaken for white
        // space; letters and marks are passed over.
        if (std::find(whiteSpace.begin(), whiteSpace.end(), cp) != whiteSpace.end()) continue;
        const auto category = Text::generalCategory(cp);
        if (category != Text::GeneralCategory::control && category != Text::GeneralCategory::format &&
            category != Text::GeneralCategory::spaceSeparator)
            continue;
        const std::string text = "one" + Text::fromCodePoint(cp) + "two";
        EXPECT_NE(InsertionVerifier::normalized(text), "one two") << "U+" << std::hex << static_cast<std::uint32_t>(cp);
    }
}

// The evidence keeps the earlier value and the inserted text as they were given, without
// normalizing them.
TEST(InsertionVerifier, LandingEvidenceStartsUnseen) {
    const LandingEvidence evidence(std::string("Dear Ann,"), "thanks");
    EXPECT_FALSE(evidence.seen);
    EXPECT_EQ(evidence.pre, "Dear Ann,");
    EXPECT_EQ(evidence.inserted, "thanks");
}

} // namespace
} // namespace scrivet
