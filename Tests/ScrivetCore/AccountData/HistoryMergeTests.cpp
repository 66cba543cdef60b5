// The history merge: lower-case identifiers, the later modifiedAt wins with ties to the remote
// record, pending deletions shield their identifiers, tombstones act after the records, and the
// order is local records first, then new remote ones in the server's order; merged into the local
// list where it stands, the same, and told whether a record came or left.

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
        bool idsChanged; // a record came or left
    };
    // Ids as long as the real ones, whose text lives outside the record and moves with it.
    const std::string u1 = "0b7e4d7c-1f7a-4b8e-9a51-3c2d5e6f7a81", u2 = "5c1a2b3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d",
                      u3 = "9f8e7d6c-5b4a-4392-8170-6f5e4d3c2b1a";
    const std::vector<Case> cases = {
        {"tie goes to the remote record", {rec("a", 5, "local")}, {rec("A", 5, "remote")}, {}, {}, {"a:remote"}, false},
        {"older remote record is ignored", {rec("a", 5, "local")}, {rec("a", 4, "remote")}, {}, {}, {"a:local"}, false},
        {"newer remote record wins whole", {rec("a", 5, "local")}, {rec("a", 6, "remote")}, {}, {}, {"a:remote"}, false},
        {"pending shields a newer remote record", {rec("a", 5, "local")}, {rec("A", 99, "remote")}, {}, {"A"}, {"a:local"}, false},
        {"pending shields a record new to this device", {}, {rec("n", 1, "remote")}, {}, {"N"}, {}, false},
        {"tombstone removes a newer local record", {rec("a", 99, "local")}, {}, {"A"}, {}, {}, true},
        {"unknown tombstone is harmless", {rec("a", 1)}, {}, {"zz"}, {}, {"a:text"}, false},
        {"pending tombstone removes nothing", {rec("a", 1)}, {}, {"a"}, {"A"}, {"a:text"}, false},
        {"record and tombstone in one pull leave nothing", {}, {rec("x", 1, "remote")}, {"X"}, {}, {}, false},
        {"local first, then remote in server order",
         {rec("l2", 1), rec("L1", 1)},
         {rec("R9", 1), rec("l1", 0, "old"), rec("r3", 1)},
         {},
         {},
         {"l2:text", "l1:text", "r9:text", "r3:text"},
         true},
        {"a repeated local id keeps its first place and newest record",
         {rec("a", 1, "first"), rec("b", 1), rec("a", 2, "newer")},
         {},
         {},
         {},
         {"a:newer", "b:text"},
         false},
        {"updated records are still found by a later tombstone",
         {rec(u1, 5, "one"), rec(u2, 5, "two"), rec(u3, 5, "three")},
         {rec(u1, 6, "one remote"), rec(u2, 4, "two old"), rec("n", 1, "new")},
         {u1, u2},
         {},
         {u3 + ":three", "n:new"},
         true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ids(HistoryMerge::merge(c.local, c.remote, c.deleted, c.pending)), c.expected) << c.name;
        auto local = c.local;
        EXPECT_EQ(HistoryMerge::mergeInto(local, c.remote, c.deleted, c.pending), c.idsChanged) << c.name;
        EXPECT_EQ(ids(local), c.expected) << c.name;
    }
}

} // namespace
} // namespace scrivet
