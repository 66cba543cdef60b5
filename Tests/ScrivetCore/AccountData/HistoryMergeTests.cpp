// The history merge: lower-case identifiers, the later modifiedAt wins with ties to the remote
// record, pending deletions shield their identifiers, tombstones act after the records, and the
// order is local records first, then new remote ones in the server's order.

#include "ScrivetCore/AccountData/HistoryRecord.hpp"

#include <gtest/gtest.h>

namespace scrivet {
namespace {

using namespace std::chrono_literals;

HistoryRecord rec(std::string id, int modifiedSeconds, std::string cleaned = "text") {
    HistoryRecord r;
    r.id = std::move(id);
    r.cleaned = std::move(cleaned);
    r.createdAt = Date{} + 1s;
    r.modifiedAt = Date{} + std::chrono::seconds(modifiedSeconds);
    return r;
}

std::vector<std::string> ids(const std::vector<HistoryRecord>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r.id + ":" + r.cleaned);
    return out;
}

TEST(HistoryMerge, NormalizedLowerCasesAndKeepsFirstPositionUnlessStrictlyNewer) {
    EXPECT_TRUE(HistoryMerge::merge({}, {}, {}, {}).empty());
    EXPECT_EQ(ids(HistoryMerge::normalized({rec("AB", 5, "first"), rec("c", 1), rec("ab", 5, "tie")})),
              (std::vector<std::string>{"ab:first", "c:text"}));
    EXPECT_EQ(ids(HistoryMerge::normalized({rec("AB", 5, "first"), rec("c", 1), rec("aB", 6, "newer")})),
              (std::vector<std::string>{"ab:newer", "c:text"}));
}

TEST(HistoryMerge, MergeCases) {
    struct Case {
        const char* name;
        std::vector<HistoryRecord> local, remote;
        std::vector<std::string> deleted;
        std::set<std::string> pending;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"tie goes to the remote record", {rec("a", 5, "local")}, {rec("A", 5, "remote")}, {}, {}, {"a:remote"}},
        {"older remote record is ignored", {rec("a", 5, "local")}, {rec("a", 4, "remote")}, {}, {}, {"a:local"}},
        {"newer remote record wins whole", {rec("a", 5, "local")}, {rec("a", 6, "remote")}, {}, {}, {"a:remote"}},
        {"pending shields a newer remote record", {rec("a", 5, "local")}, {rec("A", 99, "remote")}, {}, {"A"}, {"a:local"}},
        {"pending shields a record new to this device", {}, {rec("n", 1, "remote")}, {}, {"N"}, {}},
        {"tombstone removes a newer local record", {rec("a", 99, "local")}, {}, {"A"}, {}, {}},
        {"unknown tombstone is harmless", {rec("a", 1)}, {}, {"zz"}, {}, {"a:text"}},
        {"pending tombstone removes nothing", {rec("a", 1)}, {}, {"a"}, {"A"}, {"a:text"}},
        {"record and tombstone in one pull leave nothing", {}, {rec("x", 1, "remote")}, {"X"}, {}, {}},
        {"local first, then remote in server order",
         {rec("l2", 1), rec("L1", 1)},
         {rec("R9", 1), rec("l1", 0, "old"), rec("r3", 1)},
         {},
         {},
         {"l2:text", "l1:text", "r9:text", "r3:text"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ids(HistoryMerge::merge(c.local, c.remote, c.deleted, c.pending)), c.expected) << c.name;
}

} // namespace
} // namespace scrivet
