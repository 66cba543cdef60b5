// The framing of server-sent events: data fields handed on in order, whatever the cut of the pieces,
// and the bound on a line.

#include "ScrivetCore/Net/ServerSentEvents.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace scrivet {
namespace {

using Data = std::vector<std::string>;

// Feeds the body in pieces of `step` bytes (the whole body when 0), then finishes.
Data read(std::string_view body, std::size_t step) {
    ServerSentEventReader reader;
    Data data;
    const auto onData = [&](std::string_view value) { data.emplace_back(value); };
    if (step == 0) step = body.size() + 1;
    for (std::size_t at = 0; at < body.size(); at += step) reader.consume(body.substr(at, step), onData);
    reader.finish(onData);
    return data;
}

TEST(ServerSentEventReader, HandsOnTheDataFieldsInOrderForEveryCutOfTheBody) {
    struct Case {
        const char* name;
        std::string body;
        Data expected;
    };
    const std::vector<Case> cases = {
        {"plain lines", "data: one\ndata: two\n", {"one", "two"}},
        {"CRLF and blanks", "data:\tone \r\n\r\n  data:two\u00a0\r\n", {"one", "two"}},
        {"other fields and comments", "event: x\n: comment\nid: 4\ndata: kept\nretry: 10\n", {"kept"}},
        {"a last line without a line feed", "data: one\ndata: last", {"one", "last"}},
        {"an empty data field", "data:\ndata: x\n", {"", "x"}},
        {"a line that is not UTF-8 is dropped", "data: \xff\xfe\ndata: caf\xc3\xa9\n", {"caf\xc3\xa9"}},
        {"no data", "", {}},
    };
    for (const auto& c : cases)
        for (std::size_t step : {0, 1, 2, 3, 7})
            EXPECT_EQ(read(c.body, step), c.expected) << c.name << ", pieces of " << step;
}

TEST(ServerSentEventReader, RefusesALineLongerThanTheBoundWhetherCompleteOrStillOpen) {
    const std::string longLine(ServerSentEventReader::maximumLineBytes + 1, 'a');
    for (const std::string& body : {"data: ok\n" + longLine + "\n", "data: ok\n" + longLine}) {
        ServerSentEventReader reader;
        Data data;
        EXPECT_THROW(reader.consume(body, [&](std::string_view value) { data.emplace_back(value); }), ScrivetError);
        EXPECT_EQ(data, Data{"ok"});
    }
    // A line of exactly the bound is read.
    const std::string atBound = "data:" + std::string(ServerSentEventReader::maximumLineBytes - 5, 'b');
    EXPECT_EQ(read(atBound + "\n", 0).size(), 1u);
}

} // namespace
} // namespace scrivet
