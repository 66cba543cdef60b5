/*
 * Tests the parser that turns a server-sent event stream into content events and one closing done
 * event. Pieces of any size go into consume, which returns the events of the lines completed so
 * far; finish then parses an unfinished last line and adds the done event with the latest usage.
 * The main rule is that the cuts between pieces never change the result. An error inside the
 * stream or an overlong line is thrown instead, and after an in-band error the parser stays
 * failed.
 */
#include "ScrivetCore/Groq/SSEParser.hpp"

#include "ScrivetCore/Support/ScrivetError.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace scrivet {
namespace {

using Events = std::vector<EnhancementEvent>;

EnhancementEvent content(std::string text) { return EnhancementEvent::content(std::move(text)); }
// The zero defaults stand for a stream that never reported its usage.
EnhancementEvent done(std::int64_t prompt = 0, std::int64_t completion = 0, std::int64_t reasoning = 0) {
    return EnhancementEvent::done({prompt, completion, reasoning});
}

// Builds one data line without its line feed. The text has to be valid UTF-8, because nlohmann's
// dump throws otherwise. The "data: " prefix is 6 characters, which the substr calls below rely on
// to put another prefix in its place.
std::string delta(std::string_view text) {
    return "data: " + nlohmann::json({{"choices", {{{"delta", {{"content", text}}}}}}}).dump();
}

// As the clients feed it: each line plus one line feed, then finish.
Events parseLines(const std::vector<std::string>& lines) {
    SSEParser parser;
    Events events;
    for (const auto& line : lines)
        for (auto& event : parser.consume(line + "\n")) events.push_back(std::move(event));
    // Without finish there would be no done event, and a last line lacking its line feed would be
    // lost.
    for (auto& event : parser.finish()) events.push_back(std::move(event));
    return events;
}

// The body in the given pieces.
Events parsePieces(const std::vector<std::string_view>& pieces) {
    SSEParser parser;
    Events events;
    for (auto piece : pieces)
        for (auto& event : parser.consume(piece)) events.push_back(std::move(event));
    for (auto& event : parser.finish()) events.push_back(std::move(event));
    return events;
}

// Returns the ScrivetError thrown by the body, or nothing if it returned normally. Any other
// exception passes through and fails the test.
std::optional<ScrivetError> errorOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const ScrivetError& error) {
        return error;
    }
    return std::nullopt;
}

TEST(SSEParserTest, LinesYieldTheirAnswerDeltasAndOneDoneWithTheLastUsage) {
    const std::string usage120 =
        R"(data: {"choices":[],"usage":{"prompt_tokens":120,"completion_tokens":40,"completion_tokens_details":{"reasoning_tokens":25}}})";
    struct Case {
        std::string name;
        std::vector<std::string> lines;
        Events expected;
    };
    // A later usage replaces the earlier one as a whole: the second has no reasoning count, so 25
    // becomes 0 instead of being carried over. The field name is matched by exact case, so "DATA:"
    // and "Data:" lines are ignored, as are payloads of the wrong shape. Trimming also covers the
    // ideographic and no-break spaces.
    const std::vector<Case> cases = {
        {"plain answer", {delta("Hel"), delta("lo"), "data: [DONE]"}, {content("Hel"), content("lo"), done()}},
        {"no blank after the colon keeps the delta's own blank",
         {R"(data:{"choices":[{"delta":{"content":" x"}}]})"}, {content(" x"), done()}},
        {"reasoning channel is not the answer",
         {R"(data: {"choices":[{"delta":{"channel":"analysis","content":"think"}}]})",
          R"(data: {"choices":[{"delta":{"channel":"final","content":"say"}}]})",
          R"(data: {"choices":[{"delta":{"reasoning":"hmm"}}]})"},
         {content("say"), done()}},
        {"empty or null content", {R"(data: {"choices":[{"delta":{"content":""}}]})", R"(data: {"choices":[{"delta":{"content":null}}]})"}, {done()}},
        {"usage without choices", {usage120}, {done(120, 40, 25)}},
        {"the second usage wins whole",
         {usage120, R"(data: {"choices":[{"delta":{"content":"a"}}],"usage":{"prompt_tokens":7,"completion_tokens":2}})"},
         {content("a"), done(7, 2, 0)}},
        {"lines that are not data lines",
         {"event: message", ": comment", "", "DATA: " + delta("x").substr(6), "Data:" + delta("x").substr(5),
          "data: not json", "data: [1,2]", "data: {\"choices\":[1]}", "id: 7"},
         {done()}},
        {"content after the end marker is still read", {"data: [DONE]", delta("late")}, {content("late"), done()}},
        {"blanks around the line and the payload", {"\t  data: \u3000" + delta("z").substr(6) + "  \u00a0"}, {content("z"), done()}},
        {"nothing at all", {}, {done()}},
    };
    for (const auto& c : cases) EXPECT_EQ(parseLines(c.lines), c.expected) << c.name;
}

TEST(SSEParserTest, ALastLineWithoutLineFeedIsParsedByFinishBeforeDone) {
    SSEParser parser;
    // Nothing can be returned yet, since the line might still continue.
    EXPECT_TRUE(parser.consume(delta("tail")).empty());
    EXPECT_EQ(parser.finish(), (Events{content("tail"), done()}));
}

TEST(SSEParserTest, UsageCountsOnlyIntegralNumbers) {
    struct Case {
        const char* json;
        EnhancementUsage expected;
    };
    // A float counts only if it is whole, so 3.0 gives 3 and 4.5 gives 0. The value
    // 18446744073709551615 does not fit a signed 64-bit count and becomes 0, while -2 is kept as
    // it is.
    const std::vector<Case> cases = {
        {R"({"prompt_tokens":3,"completion_tokens":4,"completion_tokens_details":{"reasoning_tokens":5}})", {3, 4, 5}},
        {R"({"prompt_tokens":3.0,"completion_tokens":4.5,"completion_tokens_details":{"reasoning_tokens":"5"}})", {3, 0, 0}},
        {R"({"prompt_tokens":"3","completion_tokens":null,"completion_tokens_details":[1]})", {0, 0, 0}},
        {R"({"prompt_tokens":18446744073709551615,"completion_tokens":-2})", {0, -2, 0}},
        {R"({})", {0, 0, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(SSEParser::parseUsage(nlohmann::json::parse(c.json)), c.expected) << c.json;
}

// Bodies whose uncut parse must equal every cut parse: CRLF and LF line ends, multi-byte characters
// of every length, a usage, comments, an invalid UTF-8 line and a last line without a line feed.
const std::vector<std::string>& bodies() {
    // Built once and returned by reference, so views into these strings stay valid. The invalid
    // line is written out by hand because delta could not produce it; it yields no event and must
    // not disturb the lines around it.
    static const std::vector<std::string> all = {
        delta("Hel") + "\n\n" + delta("lo") + "\n\ndata: [DONE]\n\n",
        delta("Zoë ") + "\r\n\r\n" + delta("naïve café — “quoted”") + "\r\n" + delta("日本語") + "\r\n" +
            delta("👋🏽 done") + "\r\n",
        ": keep-alive\n" + delta("a") + "\n" +
            R"(data: {"choices":[],"usage":{"prompt_tokens":9,"completion_tokens":8,"completion_tokens_details":{"reasoning_tokens":7}}})" +
            "\n" + delta("ẞ€") + "\ndata: \xff\xfe{}\n" + delta("end"),
    };
    return all;
}

TEST(SSEParserTest, AStreamCutAtEveryByteParsesLikeTheWholeStream) {
    for (const std::string& body : bodies()) {
        const Events whole = parsePieces({body});
        // Guards against an empty comparison: if parsing gave nothing at all, every cut would
        // agree with it. The first body gives exactly three events, two pieces of content and the
        // done.
        ASSERT_GE(whole.size(), 3u) << body;
        // Includes both ends, so an empty first or last piece is covered too.
        for (std::size_t cut = 0; cut <= body.size(); ++cut) {
            const std::string_view view(body);
            EXPECT_EQ(parsePieces({view.substr(0, cut), view.substr(cut)}), whole) << "cut at " << cut << " of " << body;
        }
        std::vector<std::string_view> bytes;
        // Each view points into body, which outlives them all.
        for (std::size_t i = 0; i < body.size(); ++i) bytes.push_back(std::string_view(body).substr(i, 1));
        EXPECT_EQ(parsePieces(bytes), whole) << "byte by byte: " << body;
    }
}

TEST(SSEParserTest, ACharacterCutBetweenTwoPiecesIsKept) {
    const std::string line = delta("👋") + "\n"; // a four-byte character
    const std::size_t at = line.find("\xf0\x9f\x91\x8b");
    // The first piece ends after 1, 2 or 3 of the character's four bytes. The second ends with the
    // line feed, so consume itself has to return the whole character.
    for (std::size_t inside = 1; inside < 4; ++inside) {
        SSEParser parser;
        EXPECT_TRUE(parser.consume(std::string_view(line).substr(0, at + inside)).empty());
        EXPECT_EQ(parser.consume(std::string_view(line).substr(at + inside)), Events{content("👋")}) << inside;
    }
}

TEST(SSEParserTest, AnInBandErrorEndsTheAnswerWithAnError) {
    const std::string body = delta("partial") + "\n" +
                             R"(data: {"error":{"message":"model overloaded","type":"server_error"}})" + "\n" +
                             delta("never") + "\n";
    const auto expected = ScrivetError::network("the clean-up stream reported an error: model overloaded");

    SSEParser parser;
    // Fed on its own so that its event is returned before the failure. An exception leaves consume
    // without a return value, so events from the same call would not be seen.
    EXPECT_EQ(parser.consume(delta("partial") + "\n"), Events{content("partial")});
    EXPECT_EQ(errorOf([&] { parser.consume(R"(data: {"error":{"message":"model overloaded"}})" "\n"); }), expected);
    // Once failed, the parser never reports the answer as complete.
    EXPECT_EQ(errorOf([&] { parser.finish(); }), expected);
    EXPECT_EQ(errorOf([&] { parser.consume(delta("more") + "\n"); }), expected);

    for (std::size_t cut = 0; cut <= body.size(); ++cut) {
        const std::string_view view(body);
        // Wherever the cut falls, the error has to surface, and the content line after it must not
        // replace it. The message alone is quoted, not the type beside it.
        EXPECT_EQ(errorOf([&] { parsePieces({view.substr(0, cut), view.substr(cut)}); }), expected) << cut;
    }

    // An error member beside a usable choice is a normal chunk; a null error is none; any other
    // error value is reported, a long one shortened to valid UTF-8.
    EXPECT_EQ(parseLines({R"(data: {"error":null,"choices":[{"delta":{"content":"ok"}}]})"}), (Events{content("ok"), done()}));
    EXPECT_EQ(parseLines({R"(data: {"error":{"code":1},"choices":[{"delta":{"content":"ok"}}]})"}), (Events{content("ok"), done()}));
    EXPECT_EQ(errorOf([&] { parseLines({R"(data: {"error":"rate limited","choices":[]})"}); }),
              ScrivetError::network("the clean-up stream reported an error: rate limited"));
    // One byte short of the cap, so the two-byte "é" added below makes the message one byte too
    // long. Cutting exactly at the cap would split that character, so it is dropped whole and only
    // the x characters remain.
    const std::string longMessage(SSEParser::maximumErrorMessageBytes - 1, 'x');
    auto error = errorOf([&] { parseLines({"data: " + nlohmann::json({{"error", {{"message", longMessage + "é"}}}}).dump()}); });
    // Stops here if nothing was thrown, since the next line reads through the optional.
    ASSERT_TRUE(error);
    EXPECT_EQ(error->as<ScrivetError::Network>()->message, "the clean-up stream reported an error: " + longMessage);
}

TEST(SSEParserTest, ALineOverTheCapIsAClearError) {
    const std::string longLine = "data: " + std::string(SSEParser::maximumLineBytes, 'x');
    const auto expected = ScrivetError::decoding("server-sent event line is longer than 1048576 bytes");
    // Whole, or still growing without its line feed.
    EXPECT_EQ(errorOf([&] { parsePieces({delta("a") + "\n" + longLine + "\n"}); }), expected);
    SSEParser parser;
    EXPECT_EQ(parser.consume(delta("a") + "\n"), Events{content("a")});
    // No line feed is sent, so the limit has to apply to the buffered text as well; otherwise an
    // endless line would grow without bound.
    EXPECT_EQ(errorOf([&] { parser.consume(longLine); }), expected);
    // A line at the cap is read.
    const std::string atCap = delta("fits") + std::string(SSEParser::maximumLineBytes - delta("fits").size(), ' ');
    // The line is exactly as long as the cap before its line feed, which therefore does not count
    // towards it. The padding blanks are trimmed and leave the content as it was.
    EXPECT_EQ(parsePieces({atCap + "\n"}), (Events{content("fits"), done()}));
}

} // namespace
} // namespace scrivet
