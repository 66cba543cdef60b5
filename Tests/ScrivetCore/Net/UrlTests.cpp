// Request URLs built on the parsed base: segments land in the path, the query and fragment stay
// where they were, and what cannot be read as a URL gives nothing. (libcurl writes percent escapes
// with lower-case hexadecimal digits, which name the same bytes.)

#include "ScrivetCore/Net/HttpClient.hpp"
#include "ScrivetCore/Net/Url.hpp"

#include <gtest/gtest.h>

namespace scrivet {
namespace {

const std::vector<std::string> functionPath = {"functions", "v1", "transcribe"};

TEST(UrlTest, SegmentsAreAppendedToThePathWithOneSeparator) {
    struct Case {
        std::string base;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"https://x.example", "https://x.example/functions/v1/transcribe"},
        {"https://x.example/", "https://x.example/functions/v1/transcribe"},
        {"https://x.example/base", "https://x.example/base/functions/v1/transcribe"},
        {"https://x.example/base//", "https://x.example/base/functions/v1/transcribe"},
        {"http://127.0.0.1:5432/a/b/", "http://127.0.0.1:5432/a/b/functions/v1/transcribe"},
        {"https://x.example/base?a=b", "https://x.example/base/functions/v1/transcribe?a=b"},
        {"https://x.example/base/#part", "https://x.example/base/functions/v1/transcribe#part"},
        {"https://x.example?a=b/c#f", "https://x.example/functions/v1/transcribe?a=b/c#f"},
    };
    for (const auto& c : cases) EXPECT_EQ(Url::appendingPathSegments(c.base, functionPath), c.expected) << c.base;
    EXPECT_EQ(Url::appendingPathSegments("https://x.example/a", {"b c", "d/e"}), "https://x.example/a/b%20c/d%2fe")
        << "a segment stays one segment";
    EXPECT_EQ(Url::appendingPathSegments("https://x.example/base//", {}), "https://x.example/base");
    EXPECT_EQ(Url::appendingPathSegments("https://x.example//", {}), "https://x.example/") << "the root stays";
}

TEST(UrlTest, TheQueryIsReplacedAndTheFragmentKept) {
    struct Case {
        std::string url;
        std::vector<std::pair<std::string, std::string>> items;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"https://x.example/f", {{"take_id", "abc"}}, "https://x.example/f?take_id=abc"},
        {"https://x.example/f?old=1&x=2", {{"take_id", "abc"}}, "https://x.example/f?take_id=abc"},
        {"https://x.example/f?old=1#frag", {{"take_id", "a b&c=d"}}, "https://x.example/f?take_id=a%20b%26c%3dd#frag"},
        {"https://x.example/f?old=1", {}, "https://x.example/f"},
        {"https://x.example/f", {{"a", "1"}, {"b", "2"}}, "https://x.example/f?a=1&b=2"},
    };
    for (const auto& c : cases) EXPECT_EQ(Url::replacingQuery(c.url, c.items), c.expected) << c.url;
}

TEST(UrlTest, WhatIsNotAnAbsoluteURLGivesNothing) {
    for (std::string bad : {"", "not a url", "/functions/v1", "x.example/base", "https://bad host/", "https://[::1/x"}) {
        EXPECT_EQ(Url::appendingPathSegments(bad, functionPath), std::nullopt) << bad;
        EXPECT_EQ(Url::replacingQuery(bad, {{"take_id", "a"}}), std::nullopt) << bad;
    }
}

// Escapes decode to their bytes; a truncated or non-hexadecimal escape stays as written, so a path
// check sees what a server would see.
TEST(UrlTest, PercentEscapesDecodeOnlyWhenWellFormed) {
    const struct {
        std::string_view text;
        std::string decoded;
    } cases[] = {
        {"clips/u1/a.m4a", "clips/u1/a.m4a"},
        {"%2e%2E/%2F", "..//"},
        {"caf%C3%A9", "caf\xC3\xA9"},
        {"100%", "100%"},
        {"%4", "%4"},
        {"%zz%4g", "%zz%4g"},
        {"%%41", "%A"},
        {"%00", std::string(1, '\0')},
    };
    for (const auto& c : cases) EXPECT_EQ(percentDecoded(c.text), c.decoded) << c.text;
    for (std::string_view text : {"a b/ü?#%", "", "~._-"}) EXPECT_EQ(percentDecoded(percentEncoded(text)), text);
}

} // namespace
} // namespace scrivet
