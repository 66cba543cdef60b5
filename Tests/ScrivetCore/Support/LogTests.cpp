/*
 * Checks how log records are built, escaped and routed to sinks, mostly by logging through a
 * ScopedMemoryLog and reading back what its sink kept. Installed sinks are shared state: a record
 * goes to the ones installed at that moment, and to standard error when there are none. What a
 * test sees therefore depends on how long its scoped log lives. The last two tests need no logger:
 * one writes to a sink directly, the other turns exceptions into text.
 */
#include "ScrivetCore/Support/Log.hpp"

#include "ScrivetCore/Support/Concurrency.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace scrivet {
namespace {

using ::testing::ElementsAre;

TEST(Log, RecordsAreSingleLinesWithLevelSubsystemAndCategory) {
    ScopedMemoryLog log;
    const Log bias("com.scrivet.core", "bias");
    bias.info("tier=plain " + Log::kv("words", 12));
    bias.error("first line\nsecond line\r\nthird");
    // The record outlives its logger, a temporary that is gone before the records are read.
    Log("com.scrivet.core", "latency").notice("total=120ms");

    const auto records = log.sink().records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].line(), "level=info subsystem=com.scrivet.core category=bias tier=plain words=12");
    EXPECT_EQ(records[1].level, LogLevel::error);
    // Line breaks are already escaped in the stored message, not just in the printed line; "\r\n"
    // becomes two escapes, one for each character.
    EXPECT_EQ(records[1].message, "first line\\nsecond line\\r\\nthird");
    EXPECT_EQ(records[1].line().find('\n'), std::string::npos);
    EXPECT_THAT(log.sink().messages("bias"), ElementsAre("tier=plain words=12", "first line\\nsecond line\\r\\nthird"));
    EXPECT_THAT(log.sink().messages("latency"), ElementsAre("total=120ms"));
    EXPECT_EQ(log.sink().messages().size(), 3u);
    EXPECT_TRUE(log.sink().contains("second line"));
    EXPECT_FALSE(log.sink().contains("fourth"));
    log.sink().clear();
    EXPECT_TRUE(log.sink().records().empty());
}

TEST(Log, KeyValuePairsQuoteOnlyWhenNeeded) {
    // An empty value, a blank, a tab, an equals sign or a quote brings on the quoting; a backslash
    // alone does not. Escaping happens only inside quotes, so back\slash keeps its single
    // backslash, while C:\dir name is quoted for its space and has its backslash doubled. The tab
    // stays a raw tab.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"plain", "k=plain"},
        {"caf\u00E9", "k=caf\u00E9"},
        {"two words", "k=\"two words\""},
        {"", "k=\"\""},
        {"a=b", "k=\"a=b\""},
        {"say \"hi\"", "k=\"say \\\"hi\\\"\""},
        {"back\\slash", "k=back\\slash"},
        {"tab\there", "k=\"tab\there\""},
        {"C:\\dir name", "k=\"C:\\\\dir name\""},
    };
    for (const auto& [value, expected] : rows) EXPECT_EQ(Log::kv("k", value), expected) << value;
    EXPECT_EQ(Log::kv("n", std::int64_t{-42}), "n=-42");
}

TEST(Log, EveryLevelHasItsRawName) {
    ScopedMemoryLog log;
    const Log logger("s", "c");
    logger.debug("d");
    logger.info("i");
    logger.notice("n");
    logger.error("e");
    logger.fault("f");
    std::vector<std::string> levels;
    for (const auto& r : log.sink().records()) levels.emplace_back(toRaw(r.level));
    EXPECT_THAT(levels, ElementsAre("debug", "info", "notice", "error", "fault"));
}

TEST(Log, SinksReceiveRecordsOnlyWhileInstalled) {
    auto sink = std::make_shared<MemoryLogSink>();
    {
        ScopedMemoryLog scoped;
        Log::addSink(sink);
        Log("s", "c").info("both");
        EXPECT_TRUE(scoped.sink().contains("both"));
        // Removal ends delivery but not the sink, which the local shared_ptr keeps alive for the
        // checks after the scope.
        Log::removeSink(sink);
        Log("s", "c").info("scoped only");
        EXPECT_TRUE(scoped.sink().contains("scoped only"));
    }
    EXPECT_THAT(sink->messages(), ElementsAre("both"));

    // Without any sink, records go to standard error.
    ::testing::internal::CaptureStderr();
    // The scoped log has ended and the other sink is removed, so this record takes the fallback,
    // with the same escaping.
    Log("com.scrivet.core", "bias").info("to stderr\nstill one line");
    const std::string written = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(written, "level=info subsystem=com.scrivet.core category=bias to stderr\\nstill one line\n");
    EXPECT_TRUE(sink->messages().size() == 1);
}

TEST(Log, StderrSinkWritesOneLinePerRecord) {
    StderrLogSink sink;
    ::testing::internal::CaptureStderr();
    sink.write(LogRecord{LogLevel::fault, "sub", "cat", "m=1"});
    sink.write(LogRecord{LogLevel::debug, "sub", "cat", "m=2"});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "level=fault subsystem=sub category=cat m=1\nlevel=debug subsystem=sub category=cat m=2\n");
}

TEST(Log, DescribeGivesEachErrorsOwnText) {
    struct Case {
        std::exception_ptr error;
        std::string expected;
    };
    // Errors with a text of their own give it unchanged. The thrown int does not derive from
    // std::exception and has no what(), so a fixed phrase stands in for it.
    const std::vector<Case> cases = {
        {std::make_exception_ptr(ScrivetError::http(503, "busy")), R"(http(status: 503, body: "busy"))"},
        {std::make_exception_ptr(ScrivetError::timeout()), "timeout"},
        {std::make_exception_ptr(CancellationError{}), "cancelled"},
        {std::make_exception_ptr(std::runtime_error("disk full")), "disk full"},
        {std::make_exception_ptr(42), "an unknown exception"},
    };
    for (const auto& c : cases) EXPECT_EQ(Log::describe(c.error), c.expected);
}

} // namespace
} // namespace scrivet
