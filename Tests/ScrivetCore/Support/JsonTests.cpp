/*
 * Pins down the JSON and date layer: ISO-8601 text to and from Date, typed reads of object fields,
 * and writing and parsing whole documents. The date tests fix the rounding direction, the accepted
 * grammar and the range limits. Field readers report a missing or mistyped value as a decoding
 * error naming its key, while the optional readers turn an absent or null one into nullopt. For
 * text, dumpJson is the yardstick: the reused-buffer and element-by-element writers must produce
 * exactly its output. Non-finite numbers are refused on writing, and malformed or too deeply
 * nested text on parsing.
 */
#include "ScrivetCore/Support/Json.hpp"

#include "Support/KitTesting.hpp"

#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace scrivet {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using test::decodingMessage;

// 2026-12-12T05:37:11Z
const Date reference = Date{} + std::chrono::seconds(1797053831);

// --- ISO-8601 --------------------------------------------------------------------------------------

TEST(Iso8601, WritesWholeSecondsInUtc) {
    // Formatting rounds down, never to the nearest: 999ms past the second still writes :11.
    EXPECT_EQ(Iso8601::format(reference), "2026-12-12T05:37:11Z");
    EXPECT_EQ(Iso8601::format(reference + 999ms), "2026-12-12T05:37:11Z");
    EXPECT_EQ(Iso8601::format(Date{}), "1970-01-01T00:00:00Z");
    // Before the epoch, rounding down moves away from zero. Half a second before 1970 belongs to
    // 23:59:59 of the previous day; truncating toward zero would write 1970-01-01T00:00:00Z
    // instead.
    EXPECT_EQ(Iso8601::format(Date{} - 500ms), "1969-12-31T23:59:59Z");
    EXPECT_EQ(Iso8601::formatFractional(reference + 250ms), "2026-12-12T05:37:11.250Z");
    // 7.999ms is written as .007, since the digits below a millisecond are dropped, not rounded.
    EXPECT_EQ(Iso8601::formatFractional(reference + 7ms + 999us), "2026-12-12T05:37:11.007Z");
    EXPECT_EQ(Iso8601::formatFractional(Date{} - 500ms), "1969-12-31T23:59:59.500Z");
}

TEST(Iso8601, ReadsFractionsAndOffsets) {
    // The offset is subtracted to reach UTC, which may change the day: 01:37:11 on the 13th at
    // +20:00 is 05:37:11 on the 12th. The colon in the offset is optional, and fraction digits
    // past the ninth are dropped. Second 60 reads as the first second of the next minute, here
    // midnight of 2017-01-01.
    const std::vector<std::pair<std::string, Date>> rows = {
        {"2026-12-12T05:37:11Z", reference},
        {"2026-12-12t05:37:11z", reference},
        {"2026-12-12T05:37:11.250Z", reference + 250ms},
        {"2026-12-12T05:37:11.5Z", reference + 500ms},
        {"2026-12-12T05:37:11.123456789Z", reference + 123456789ns},
        {"2026-12-12T05:37:11.1234567891Z", reference + 123456789ns},
        {"2026-12-12T07:37:11+02:00", reference},
        {"2026-12-12T03:07:11-0230", reference},
        {"2026-12-12T05:37:11.250+00:00", reference + 250ms},
        {"2026-12-13T01:37:11.25+20:00", reference + 250ms},
        {"2026-12-11T22:37:11-07:00", reference},
        {"1969-12-31T23:59:59.5Z", Date{} - 500ms},
        {"2024-02-29T00:00:00Z", Date{} + std::chrono::seconds(1709164800)},
        {"2000-02-29T00:00:00Z", Date{} + std::chrono::seconds(951782400)},
        {"2016-12-31T23:59:60Z", Date{} + std::chrono::seconds(1483228800)}, // leap second
        {"2026-12-31T23:59:59+00:00", Date{} + std::chrono::seconds(1798761599)},
    };
    for (const auto& [text, expected] : rows) {
        const auto parsed = Iso8601::parse(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(*parsed, expected) << text;
    }
}

TEST(Iso8601, RejectsWhatIsNotADate) {
    // Days are checked against the real month length: 2100 is no leap year, because a century must
    // divide by 400, as 2000 does. A leap second doesn't excuse an impossible day such as February
    // 30. In the last row the written time is within range, but its offset of -00:01 moves it to
    // 23:48:16 UTC, past the end.
    for (const char* text : {"", "2026-12-12", "2026-12-12T05:37Z", "2026-12-12T05:37:11", "2026-12-12T05:37:11.Z",
                             "2026-02-30T00:00:00Z", "2026-02-30T23:59:60Z", "2025-02-29T00:00:00Z", "2100-02-29T00:00:00Z",
                             "2026-04-31T12:00:00Z", "2026-13-01T00:00:00Z", "2026-00-10T00:00:00Z",
                             "2026-12-12T24:00:00Z", "2026-12-12T05:60:00Z", "2026-12-12T05:37:11+2:00",
                             "2026-12-12T05:37:11+24:00", "2026-12-12T05:37:11Zjunk", "2026-12-12T05:37:11+02:00:00",
                             "2026/12/12T05:37:11Z", "20261212T053711Z", "2026-12-12T05:37:1xZ", " 2026-12-12T05:37:11Z",
                             // Beyond what the date type holds: refused, never wrapped into another date.
                             "9999-12-31T23:59:59Z", "2262-04-11T23:47:17Z", "2262-04-11T23:47:16.9999999999Z",
                             "1677-09-21T00:12:43Z", "0000-01-01T00:00:00Z", "2262-04-11T23:47:16-00:01"}) {
        EXPECT_FALSE(Iso8601::parse(text)) << text;
    }
}

TEST(Iso8601, ReadsTheEdgesOfTheDateRange) {
    // Date counts nanoseconds in 64 bits, so its last instant is .854775807 into this second. A
    // larger fraction in the same second has to be refused, as the test above does.
    const auto latest = std::chrono::floor<std::chrono::seconds>(Date::max());
    EXPECT_EQ(Iso8601::format(latest), "2262-04-11T23:47:16Z");
    EXPECT_EQ(Iso8601::parse("2262-04-11T23:47:16Z"), latest);
    EXPECT_EQ(Iso8601::parse("2262-04-11T23:47:16.854775807Z"), Date::max());
    // The local time here lies past the end of the range and its UTC instant does not, so the
    // range applies after the offset is taken off.
    EXPECT_EQ(Iso8601::parse("2262-04-12T00:47:16+01:00"), latest);
    // Date::min() falls inside second :43, so the earliest whole second that fits is the next one,
    // hence ceil rather than floor.
    EXPECT_EQ(Iso8601::parse("1677-09-21T00:12:44Z"), std::chrono::ceil<std::chrono::seconds>(Date::min()));
}

TEST(Iso8601, RoundTripsToTheSecondOrMillisecond) {
    // The second date is negative with a fraction: 1h and 1ms before the epoch floors to -3601s,
    // which tells rounding down apart from truncation.
    for (const Date date : {reference + 1ms, Date{} - 1h - 1ms, reference + 24h * 400 + 999ms}) {
        EXPECT_EQ(Iso8601::parse(Iso8601::format(date)), std::chrono::floor<std::chrono::seconds>(date));
        EXPECT_EQ(Iso8601::parse(Iso8601::formatFractional(date)), std::chrono::floor<std::chrono::milliseconds>(date));
    }
}

// --- Field access --------------------------------------------------------------------------------------

TEST(JsonField, ReadsPresentFieldsOfTheRightType) {
    // "whole" is stored as a floating-point 3.0, and integer() must still accept it because it has
    // no fractional part.
    const Json object = {{"name", "Zoë"}, {"on", true}, {"count", 42}, {"whole", 3.0}, {"ratio", 0.25},
                         {"at", "2026-12-12T05:37:11.250Z"}, {"none", nullptr}, {"words", {"a", "b"}},
                         {"noWords", Json::array()}};
    EXPECT_EQ(JsonField::string(object, "name"), "Zoë");
    EXPECT_EQ(JsonField::strings(object, "words"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(JsonField::strings(object, "noWords"), std::vector<std::string>());
    ASSERT_NE(JsonField::member(object, "count"), nullptr);
    EXPECT_EQ(*JsonField::member(object, "count"), 42);
    EXPECT_EQ(JsonField::member(object, "absent"), nullptr);
    // member() on a value that isn't an object yields null instead of throwing, even when an array
    // holds the key's text as an element.
    EXPECT_EQ(JsonField::member(Json::array({"count"}), "count"), nullptr);
    EXPECT_TRUE(JsonField::boolean(object, "on"));
    EXPECT_EQ(JsonField::integer(object, "count"), 42);
    EXPECT_EQ(JsonField::integer(object, "whole"), 3);
    EXPECT_DOUBLE_EQ(JsonField::number(object, "ratio"), 0.25);
    EXPECT_DOUBLE_EQ(JsonField::number(object, "count"), 42.0);
    EXPECT_EQ(JsonField::date(object, "at"), reference + 250ms);
    // A null value and an absent key read alike through the optional readers.
    EXPECT_EQ(JsonField::optionalString(object, "none"), std::nullopt);
    EXPECT_EQ(JsonField::optionalString(object, "absent"), std::nullopt);
    EXPECT_EQ(JsonField::optionalInteger(object, "count"), 42);
    EXPECT_EQ(JsonField::optionalDate(object, "none"), std::nullopt);
    EXPECT_EQ(JsonField::optionalBoolean(object, "on"), true);
    EXPECT_EQ(JsonField::optionalNumber(object, "ratio"), 0.25);
}

TEST(JsonField, FailuresAreDecodingErrorsThatNameTheKey) {
    // 1.5 has a fraction and 2^64 - 1 would wrap to -1 in a signed 64-bit integer, so integer()
    // must refuse both. "mixed" has a good first element, so strings() must look at more than that
    // one.
    const Json object = {{"name", 7}, {"flag", "yes"}, {"count", 1.5}, {"big", 18446744073709551615ULL},
                         {"at", "yesterday"}, {"none", nullptr}, {"mixed", {"a", 1}}};
    struct Row {
        const char* key;
        std::function<void()> read;
    };
    // The optional readers forgive absence and null, not a wrong type: a number under "name" or an
    // unreadable date under "at" still fails.
    const std::vector<Row> rows = {
        {"missing", [&] { JsonField::string(object, "missing"); }},
        {"name", [&] { JsonField::string(object, "name"); }},
        {"flag", [&] { JsonField::boolean(object, "flag"); }},
        {"count", [&] { JsonField::integer(object, "count"); }},
        {"big", [&] { JsonField::integer(object, "big"); }},
        {"flag", [&] { JsonField::number(object, "flag"); }},
        {"at", [&] { JsonField::date(object, "at"); }},
        {"none", [&] { JsonField::string(object, "none"); }},
        {"name", [&] { JsonField::optionalString(object, "name"); }},
        {"at", [&] { JsonField::optionalDate(object, "at"); }},
        {"flag", [&] { JsonField::optionalInteger(object, "flag"); }},
        {"missing", [&] { JsonField::strings(object, "missing"); }},
        {"flag", [&] { JsonField::strings(object, "flag"); }},
        {"mixed", [&] { JsonField::strings(object, "mixed"); }},
    };
    for (const auto& row : rows) {
        // The key is looked for with its quotes, so a message that merely contains the word
        // doesn't pass.
        EXPECT_THAT(decodingMessage(row.read), HasSubstr(std::string("\"") + row.key + "\"")) << row.key;
    }
    EXPECT_THAT(decodingMessage([] { JsonField::string(Json::array(), "raw"); }), HasSubstr("\"raw\""));
    EXPECT_THAT(decodingMessage([] { JsonField::requireObject(Json(3), "settings"); }), HasSubstr("settings"));
    // decodingMessage gives "no error" when the read throws nothing, so an empty object counts as
    // an object.
    EXPECT_EQ(decodingMessage([] { JsonField::requireObject(Json::object(), "settings"); }), "no error");
}

// --- Finite numbers and text --------------------------------------------------------------------------

TEST(JsonFinite, NonFiniteNumbersNeverReachText) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_DOUBLE_EQ(requireFinite(1.5, "gain"), 1.5);
    EXPECT_THROW(requireFinite(nan, "gain"), std::invalid_argument);
    EXPECT_THROW(requireFinite(-inf, "gain"), std::invalid_argument);
    // The bad number sits at the root, in an array inside nested objects, and in an object inside
    // an array, so the check has to walk the whole document. nlohmann's own dump would write such
    // numbers as null without complaint.
    for (const Json& document : {Json(nan), Json{{"a", {{"b", Json::array({1, inf})}}}}, Json::array({Json::object({{"x", -inf}})})}) {
        EXPECT_THROW(requireFiniteNumbers(document), std::invalid_argument);
        EXPECT_THROW(dumpJson(document), std::invalid_argument);
        EXPECT_THROW(dumpJson(document, true), std::invalid_argument);
    }
    // The string "nan" is text, not a number, and passes.
    EXPECT_NO_THROW(requireFiniteNumbers(Json{{"a", 1.5}, {"b", {1, 2, 3}}, {"c", "nan"}}));
}

TEST(JsonText, DumpSortsKeysAndIndentsByTwo) {
    const Json document = {{"zeta", 1}, {"alpha", {{"y", true}, {"b", "\u00E9"}}}};
    EXPECT_EQ(dumpJson(document), "{\"alpha\":{\"b\":\"\u00E9\",\"y\":true},\"zeta\":1}");
    EXPECT_EQ(dumpJson(document, true), "{\n  \"alpha\": {\n    \"b\": \"\u00E9\",\n    \"y\": true\n  },\n  \"zeta\": 1\n}");
    EXPECT_EQ(parseJson(dumpJson(document)), document);
}

// A reused buffer holds exactly the new document's text, whatever longer or shorter text it held.
TEST(JsonText, DumpIntoAReusedBufferLeavesNothingOfTheTextBefore) {
    const Json small = {{"a", 1}};
    const Json large = {{"ids", Json::array({"8a3c0e12-5f4b-4d7e-9c1a-2b6f0d9e7a41", "Zo\u00EB", "caf\u00E9"})}, {"n", 2.5}};
    for (const bool pretty : {false, true}) {
        std::string buffer;
        // Alternating the sizes makes the buffer both shrink and grow: a small document after a
        // large one would expose a leftover tail.
        for (const Json* document : {&large, &small, &large, &small}) {
            dumpJsonInto(buffer, *document, pretty);
            EXPECT_EQ(buffer, dumpJson(*document, pretty)) << pretty;
            EXPECT_EQ(parseJson(buffer), *document) << pretty;
        }
        // A refused document leaves no text, neither its own nor the one before, to be taken for it.
        EXPECT_THROW(dumpJsonInto(buffer, Json{{"x", std::numeric_limits<double>::infinity()}}, pretty),
                     std::invalid_argument);
        EXPECT_TRUE(buffer.empty()) << pretty;
    }
}

// An array written an element at a time is the text of the whole array, compact and indented alike.
TEST(JsonText, AnArrayDumpedElementByElementIsTheWholeArraysText) {
    const Json row = {{"id", "8a3c0e12-5f4b-4d7e-9c1a-2b6f0d9e7a41"},
                      {"text", "Meet Zo\u00EB at 12 Rue de la Paix"},
                      {"tags", Json::array({"caf\u00E9", Json::object(), Json::array()})},
                      {"at", 1797516442.25}};
    // The empty array checks the brackets when there is no element to write between them. The
    // nested ones check that an element's own inner lines are indented one level deeper than when
    // it is dumped alone.
    const std::vector<Json> cases = {Json::array(), Json::array({row}), Json::array({row, 1, "two", nullptr, Json::object()}),
                                     Json::array({Json::array({Json::array()}), row, row})};
    for (const bool pretty : {false, true})
        for (const auto& array : cases)
            EXPECT_EQ(dumpJsonArray(array.size(), [&](std::size_t i) { return array[i]; }, pretty),
                      dumpJson(array, pretty))
                << array.dump() << " pretty=" << pretty;
    // Element 0 is fine and element 1 is infinite, so the failure comes after writing has begun
    // and must still reach the caller.
    const auto infinite = [](std::size_t i) { return i == 1 ? Json(std::numeric_limits<double>::infinity()) : Json(i); };
    EXPECT_THROW(dumpJsonArray(3, infinite, true), std::invalid_argument);
}

TEST(JsonText, MalformedTextIsADecodingError) {
    // "\xFF" can't occur in UTF-8, so a string holding it is malformed even though its quotes
    // match. 1e400 is above the largest double, about 1.8e308.
    for (const std::string text : {"", "{", "{\"a\":}", "[1,]", "nul", "{\"a\":1} trailing", "\"\xFF\"", "NaN",
                             // Numbers beyond a double are damage like any other.
                             "[1e400]", "-1e400", "{\"a\":1E401}"}) {
        EXPECT_THROW(parseJson(text), ScrivetError) << text;
        EXPECT_THAT(decodingMessage([&] { parseJson(text); }), HasSubstr("invalid JSON")) << text;
    }
}

TEST(JsonText, DeepNestingIsRefusedBeforeItCanExhaustTheStack) {
    // nested(2) is "[[]]". Depth 512 is the deepest accepted and 513 the first refused, so the
    // pair below fixes the limit exactly.
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_THAT(decodingMessage([&] { parseJson(nested(200000)); }), HasSubstr("invalid JSON"));
    EXPECT_THROW(parseJson(nested(513)), ScrivetError);
    const Json deepest = parseJson(nested(512));
    EXPECT_EQ(dumpJson(deepest), nested(512));
    // Brackets inside strings, escaped quotes included, are text.
    const std::string inString = "{\"a\":\"\\\"" + std::string(1000, '[') + "\"}";
    // If the escaped quote were taken for the end of the string, the 1000 brackets after it would
    // count as nesting and exceed the limit.
    EXPECT_EQ(parseJson(inString)["a"].get<std::string>(), "\"" + std::string(1000, '['));
}

TEST(JsonText, ValueCountBoundCountsEveryValueOutsideStrings) {
    struct Case {
        std::string text;
        std::size_t bound; // at least the values the text holds
    };
    // Each bound here equals one, plus the opening brackets and braces, plus the commas, all
    // outside strings. {"a":1,"b":[2,3]} has two openers and two commas, giving 5, which matches
    // its values: the object, 1, the array, 2 and 3. "[]" gives 2 for a single value.
    const std::vector<Case> cases = {
        {"0", 1},
        {"[]", 2}, // the bound may exceed the count by one per empty container
        {"[0,0,0]", 4},
        {R"({"a":1,"b":[2,3]})", 5},
        {R"({"a":{"b":{}}})", 4},
        {R"(["a,b[c{", "\",[{"])", 3}, // commas, brackets and escaped quotes inside strings are text
        {R"(["\\",0])", 3},            // an escaped backslash ends before the closing quote
    };
    for (const auto& c : cases) {
        EXPECT_EQ(jsonValueCountBound(c.text), c.bound) << c.text;
        const Json parsed = parseJson(c.text);
        std::size_t values = 0;
        // The lambda takes itself as `self` because it can't name itself inside its own body.
        // Iterating an object visits its values, so keys are not counted.
        const auto count = [&](const auto& self, const Json& value) -> void {
            ++values;
            if (value.is_structured())
                for (const auto& child : value) self(self, child);
        };
        count(count, parsed);
        // Less-or-equal, not equal: {"a":{"b":{}}} holds 3 values against a bound of 4, because
        // the empty object has no child to match its opening brace.
        EXPECT_LE(values, c.bound) << c.text;
    }
}

} // namespace
} // namespace scrivet
