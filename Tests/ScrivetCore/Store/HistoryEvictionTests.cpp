/*
 * Checks which history rows are evicted or lose their audio, and when a row still counts as
 * playable. Index 0 is the newest row: eviction starts at the back and takes untaught rows before
 * taught ones. The trimAudioCache tests work on rows in memory and compare the file names it hands
 * back, while hasClip and reconcileM4ACache run against real files in the history folder of a
 * temporary directory.
 */
#include "ScrivetCore/Store/HistoryEviction.hpp"

#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

namespace scrivet {
namespace {

using testsupport::TemporaryDirectory;
using Names = std::vector<std::optional<std::string>>;

TEST(HistoryEviction, EvictionIndicesTable) {
    // The expected indices are in eviction order. In the first case four rows with cap 1 must lose
    // three: the untaught 2 and 0 go from the back, then the taught 3, which leaves 1. A negative
    // cap acts like 0 and evicts all rows.
    struct Case { std::vector<bool> taught; int cap; std::vector<std::size_t> expected; };
    const std::vector<Case> cases{
        {{false, true, false, true}, 1, {2, 0, 3}},
        {{false, true, false}, -5, {2, 0, 1}},
        {{false, false, false}, 3, {}},
        {{true, true}, 5, {}},
        {{}, 0, {}},
        {{true, false, true, false, false}, 2, {4, 3, 1}},
        {{true, true, true}, 1, {2, 1}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HistoryEviction::evictionIndices(c.taught, c.cap), c.expected) << c.taught.size() << " cap " << c.cap;
}

HistoryItem rowWithAudio(int n) {
    HistoryItem row;
    row.id = Uuid::random();
    row.cleaned = "row " + std::to_string(n);
    // The name comes from the row's random id, so a returned name identifies exactly one row.
    row.wavRelPath = row.id.uppercaseString() + ".wav";
    row.duration = 2.0;
    return row;
}

std::vector<HistoryItem> rows(int count) {
    std::vector<HistoryItem> out;
    for (int i = 0; i < count; ++i) out.push_back(rowWithAudio(i));
    return out;
}

TEST(TrimAudioCache, TenRowsKeepTheirAudioTheEleventhOldestLosesIt) {
    auto history = rows(10);
    EXPECT_TRUE(HistoryEviction::trimAudioCache(history).empty());
    history.push_back(rowWithAudio(10));
    history.back().m4aRelPath = "clip.m4a";
    // Each trimmed row yields two entries, the wav name and then the m4a name, with nullopt for
    // one it did not have.
    const auto expectedNames = Names{history.back().wavRelPath, "clip.m4a"};
    EXPECT_EQ(HistoryEviction::trimAudioCache(history), expectedNames);
    EXPECT_FALSE(history.back().wavRelPath || history.back().m4aRelPath || history.back().duration);
    for (std::size_t i = 0; i < 10; ++i) EXPECT_TRUE(history[i].wavRelPath && history[i].duration) << i;
}

TEST(TrimAudioCache, TaughtRowsOutliveUntaughtOnes) {
    auto history = rows(11);
    history[10].taught = true;
    // Eleven rows are one too many. The oldest, at 10, is taught, so the untaught row at 9 loses
    // its audio instead. Its name is copied first because trimming clears it.
    const auto secondOldest = history[9].wavRelPath;
    EXPECT_EQ(HistoryEviction::trimAudioCache(history), (Names{secondOldest, std::nullopt}));
    EXPECT_TRUE(history[10].wavRelPath);
    EXPECT_FALSE(history[9].wavRelPath);
}

TEST(TrimAudioCache, ProtectedRowsAndRowsWithoutAudioDoNotCount) {
    auto history = rows(10);
    for (int i = 0; i < 3; ++i) {
        auto pending = rowWithAudio(100 + i);
        pending.durabilityState = HistoryItem::DurabilityState::queued;
        // The queued rows land at indices 0, 2 and 4, among the newest. If they counted, three of
        // the ten ordinary rows would lose their audio.
        history.insert(history.begin() + 2 * i, pending);
        HistoryItem silent;
        silent.duration = 1.0;
        history.push_back(silent);
    }
    const auto before = history;
    EXPECT_TRUE(HistoryEviction::trimAudioCache(history).empty());
    EXPECT_EQ(history, before);
    history.push_back(rowWithAudio(11));
    // Now eleven rows count, so one is trimmed; the size of 2 is that single row's pair of names.
    EXPECT_EQ(HistoryEviction::trimAudioCache(history).size(), 2u);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(history[std::size_t(2 * i)].wavRelPath);
}

TEST(HasClip, EachWayToPlayARow) {
    TemporaryDirectory base;
    const AudioArchive archive(base.path());
    base.write("history/A.wav", "x");
    base.write("history/B.m4a", "x");
    std::function<std::set<std::string>()> live = [] { return std::set<std::string>{"clip-7"}; };
    // An empty std::function throws when called, so hasClip has to test it before asking for the
    // live clips.
    const std::function<std::set<std::string>()> signedOut;

    HistoryItem row;
    EXPECT_FALSE(hasClip(row, archive, live));
    row.wavRelPath = "A.wav";
    EXPECT_TRUE(hasClip(row, archive, signedOut));
    // A wav name whose file is gone does not settle the answer; the m4a is tried next.
    row.wavRelPath = "gone.wav";
    row.m4aRelPath = "B.m4a";
    EXPECT_TRUE(hasClip(row, archive, signedOut));
    // This path leads to a file that exists, yet it is refused because it steps out of the history
    // folder on the way.
    row.m4aRelPath = "../history/B.m4a";
    EXPECT_FALSE(hasClip(row, archive, signedOut));

    HistoryItem pending;
    pending.durabilityState = HistoryItem::DurabilityState::failed;
    EXPECT_FALSE(hasClip(pending, archive, signedOut));
    // The take id alone makes a failed row playable, without a file in the archive.
    pending.durabilityTakeID = "take";
    EXPECT_TRUE(hasClip(pending, archive, signedOut));

    HistoryItem evicted;
    // Clip ids match whatever their case: CLIP-7 finds the live clip-7.
    evicted.audioClipID = "CLIP-7";
    EXPECT_TRUE(hasClip(evicted, archive, live));
    EXPECT_FALSE(hasClip(evicted, archive, signedOut));
    evicted.audioClipID = "";
    EXPECT_FALSE(hasClip(evicted, archive, [] { return std::set<std::string>{""}; }));
}

TEST(ReconcileM4ACache, RemovesUnkeptClipsAndLeavesWavFiles) {
    TemporaryDirectory base;
    const AudioArchive archive(base.path());
    for (const char* name : {"A.wav", "B.m4a", "C.m4a"}) base.write(std::string("history/") + name, "x");
    reconcileM4ACache(archive, {"C.m4a"});
    EXPECT_TRUE(archive.exists("A.wav"));
    EXPECT_FALSE(archive.exists("B.m4a"));
    EXPECT_TRUE(archive.exists("C.m4a"));
    // An empty keep set removes the remaining m4a, while wav files stay whatever the set holds.
    reconcileM4ACache(archive, {});
    EXPECT_FALSE(archive.exists("C.m4a"));
    EXPECT_TRUE(archive.exists("A.wav"));
}

} // namespace
} // namespace scrivet
