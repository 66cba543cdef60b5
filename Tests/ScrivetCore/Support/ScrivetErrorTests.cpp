/*
 * Pins down the error type as a value: when two errors are equal, what text each gives, and that
 * throwing one keeps its case and payload. Two errors are equal when they hold the same case and
 * their payloads match, with text compared by meaning rather than by bytes. text() spells out the
 * case and payload, and what() returns the same characters, so a handler that knows only
 * std::exception still gets the full form.
 */
#include "ScrivetCore/Support/ScrivetError.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace scrivet {
namespace {

TEST(ScrivetError, EqualWhenCaseAndPayloadAreEqual) {
    // Some entries differ in one respect only: the first two in the body, the first and third in
    // the status, the three "x" errors in the case. Ignoring any of these would make two entries
    // equal.
    const std::vector<ScrivetError> distinct = {
        ScrivetError::http(404, "not found"), ScrivetError::http(404, "gone"),  ScrivetError::http(500, "not found"),
        ScrivetError::decoding("x"),          ScrivetError::network("x"),       ScrivetError::invalidAudio("x"),
        ScrivetError::decoding(""),           ScrivetError::missingAPIKey(),    ScrivetError::timeout(),
        ScrivetError::cancelled(),
    };
    for (std::size_t i = 0; i < distinct.size(); ++i) {
        for (std::size_t j = 0; j < distinct.size(); ++j) {
            // Ten entries give 100 comparisons, each pair in both orders, and only the 10 of an
            // entry with itself may be equal.
            EXPECT_EQ(distinct[i] == distinct[j], i == j) << distinct[i].text() << " vs " << distinct[j].text();
        }
    }
    EXPECT_EQ(ScrivetError::http(404, "not found"), ScrivetError(ScrivetError::Http{404, "not found"}));
    EXPECT_EQ(ScrivetError::timeout(), ScrivetError::timeout());
}

TEST(ScrivetError, TextPayloadsCompareByCanonicalEquivalence) {
    // In UTF-8 the composed form takes 5 bytes and the decomposed one 6, so a plain byte
    // comparison would call them different.
    const std::string composed = "Caf\u00E9";    // é as one code point
    const std::string decomposed = "Cafe\u0301"; // e and a combining acute accent
    const struct {
        ScrivetError a;
        ScrivetError b;
        bool equal;
    } rows[] = {
        {ScrivetError::http(404, composed), ScrivetError::http(404, decomposed), true},
        {ScrivetError::decoding(composed), ScrivetError::decoding(decomposed), true},
        {ScrivetError::network("key \"" + composed + "\""), ScrivetError::network("key \"" + decomposed + "\""), true},
        {ScrivetError::invalidAudio(decomposed), ScrivetError::invalidAudio(composed), true},
        {ScrivetError::http(500, composed), ScrivetError::http(404, decomposed), false},
        {ScrivetError::decoding(composed), ScrivetError::decoding("Cafe"), false},
        {ScrivetError::decoding(decomposed), ScrivetError::decoding("Caf\u00E8"), false}, // grave, not acute
        {ScrivetError::decoding(composed), ScrivetError::network(composed), false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.a == row.b, row.equal) << row.a.text() << " vs " << row.b.text();
        // Both orders are checked because normalising only one operand would make the answer
        // depend on its side.
        EXPECT_EQ(row.b == row.a, row.equal) << row.b.text() << " vs " << row.a.text();
    }
}

TEST(ScrivetError, TextFormIsTheCaseWithItsPayload) {
    // Quotes, backslashes, newlines and tabs in a payload are escaped, while other Unicode text
    // stays as it is. The status must hold the whole signed 64-bit range: 9223372036854775807 is
    // its largest value. Cases without a payload give just their name.
    const std::vector<std::pair<ScrivetError, std::string>> rows = {
        {ScrivetError::http(404, "Not Found"), "http(status: 404, body: \"Not Found\")"},
        {ScrivetError::http(-1, ""), "http(status: -1, body: \"\")"},
        {ScrivetError::http(9223372036854775807, "x"), "http(status: 9223372036854775807, body: \"x\")"},
        {ScrivetError::decoding("key \"raw\" is missing"), "decoding(\"key \\\"raw\\\" is missing\")"},
        {ScrivetError::network("The Internet connection appears to be offline."),
         "network(\"The Internet connection appears to be offline.\")"},
        {ScrivetError::invalidAudio("line1\nline2\t\\"), "invalidAudio(\"line1\\nline2\\t\\\\\")"},
        {ScrivetError::decoding("caf\u00E9 \u2014 ok"), "decoding(\"caf\u00E9 \u2014 ok\")"},
        {ScrivetError::missingAPIKey(), "missingAPIKey"},
        {ScrivetError::timeout(), "timeout"},
        {ScrivetError::cancelled(), "cancelled"},
    };
    for (const auto& [error, text] : rows) {
        EXPECT_EQ(error.text(), text);
        EXPECT_STREQ(error.what(), text.c_str());
    }
}

TEST(ScrivetError, ThrownAndCaughtKeepsCaseAndPayload) {
    try {
        throw ScrivetError::http(429, "slow down");
    } catch (const std::exception& e) {
        // The catch is by reference to the base, so the object is not sliced and the cast can
        // still find the full type.
        const auto* error = dynamic_cast<const ScrivetError*>(&e);
        ASSERT_NE(error, nullptr);
        ASSERT_TRUE(error->is<ScrivetError::Http>());
        EXPECT_EQ(error->as<ScrivetError::Http>()->status, 429);
        EXPECT_EQ(error->as<ScrivetError::Http>()->body, "slow down");
        // Asking for a case the error does not hold gives null, which is why the is<> check above
        // comes before the dereferences.
        EXPECT_EQ(error->as<ScrivetError::Timeout>(), nullptr);
    }
}

} // namespace
} // namespace scrivet
