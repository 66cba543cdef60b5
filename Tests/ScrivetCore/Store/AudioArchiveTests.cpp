/*
 * Exercises AudioArchive, which stores takes as WAV files in a history folder below a base
 * directory and works out the length of WAV bytes. The disk tests give an archive a fresh
 * TemporaryDirectory, drive it, and compare the outcome with files they planted or read back
 * themselves. Plain file names link the calls: save returns one, exists and remove take one, and
 * reconcile takes the set to keep.
 */
#include "ScrivetCore/Store/AudioArchive.hpp"

#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace scrivet {
namespace {

using testsupport::TemporaryDirectory;

std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// The parse result is dereferenced unchecked, so the text must be a well-formed UUID.
Uuid uuid(std::string_view text) { return *Uuid::parse(text); }

TEST(AudioArchive, SavesOneFilePerTakeNamedByTheUpperCaseIdAndReplacesOnResave) {
    TemporaryDirectory base;
    const AudioArchive archive(base.path());
    EXPECT_TRUE(std::filesystem::is_directory(base.path() / "history"));
    const auto a = archive.save("first", uuid("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"));
    const auto b = archive.save("other", uuid("00000000-0000-4000-8000-000000000001"));
    EXPECT_EQ(a, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F.wav");
    EXPECT_NE(a, b);
    // The same id in the other letter case must map to the same file, so three saves leave two
    // files in the folder.
    archive.save("second", uuid("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));
    EXPECT_EQ(contents(base.path() / "history" / a), "second");
    EXPECT_TRUE(archive.exists(a));
    EXPECT_TRUE(archive.exists(b));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(archive.dir()), {}), 2);
}

TEST(AudioArchive, SaveIntoAFolderThatCannotBeMadeThrows) {
    TemporaryDirectory base;
    base.write("blocker", "a file where the folder should be");
    // Constructing over a path that is a file must not throw; the error comes when save needs the
    // folder.
    const AudioArchive archive(base.path() / "blocker");
    EXPECT_THROW(archive.save("x", Uuid::random()), std::system_error);
}

// Names come from history rows: nothing that is not a plain file name reaches the disk.
TEST(AudioArchive, AbsentEmptyOrNotPlainNamesAreNeverTouched) {
    TemporaryDirectory base;
    const AudioArchive archive(base.path() / "data");
    const auto outside = base.write("data/victim.wav", "keep me");
    base.write("data/history/..wav", "odd but plain");
    // Seen from data/history, both ../victim.wav and a/../../victim.wav lead to the planted
    // data/victim.wav. The last name is built with an explicit length of 3 so that the NUL stays
    // inside it instead of ending it.
    const std::vector<std::optional<std::string>> names{
        std::nullopt, "", ".", "..", "../victim.wav", "/etc/passwd", "a/../../victim.wav", std::string("x\0y", 3)};
    for (const auto& name : names) {
        EXPECT_FALSE(archive.exists(name)) << name.value_or("<none>");
        archive.remove(name);
        if (name) {
            EXPECT_FALSE(archive.url(*name).has_value()) << *name;
        }
    }
    EXPECT_TRUE(std::filesystem::exists(outside));
    EXPECT_TRUE(archive.exists("..wav"));
    archive.remove("..wav");
    EXPECT_FALSE(archive.exists("..wav"));
    archive.remove("missing.wav"); // already gone: ignored
}

TEST(AudioArchive, ReconcileRemovesOnlyUnkeptWavFiles) {
    TemporaryDirectory base;
    const AudioArchive archive(base.path());
    for (const char* name : {"A.wav", "B.wav", "C.m4a", "README", "D.WAV"}) base.write(std::string("history/") + name, "x");
    std::filesystem::create_directories(archive.dir() / "folder.wav");
    archive.reconcile({"B.wav"});
    std::set<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(archive.dir())) left.insert(entry.path().filename());
    // D.WAV stays because the suffix match is case-sensitive, and folder.wav because it is a
    // directory.
    EXPECT_EQ(left, (std::set<std::string>{"B.wav", "C.m4a", "README", "D.WAV", "folder.wav"}));
    archive.reconcile({});
    EXPECT_FALSE(archive.exists("B.wav"));
    EXPECT_TRUE(archive.exists("C.m4a"));

    std::filesystem::remove_all(archive.dir());
    archive.reconcile({}); // a folder removed from under it: nothing happens
}

TEST(AudioArchive, DurationOfCanonicalWavBytes) {
    struct Case { std::size_t bytes; int rate; double seconds; };
    // The length is the bytes after the 44-byte header, two per sample, over the rate: 48044 gives
    // 48000 / 2 / 16000 = 1.5 seconds. The odd last byte of 32045 is half a sample and adds
    // nothing. A rate of zero or below, or fewer bytes than a header, gives 0.
    for (const auto& c : std::vector<Case>{{44, 16000, 0}, {32044, 16000, 1.0}, {32045, 16000, 1.0},
                                           {32044, 0, 0}, {32044, -1, 0}, {10, 16000, 0}, {48044, 16000, 1.5}})
        EXPECT_DOUBLE_EQ(AudioArchive::durationOf(std::string(c.bytes, '\0'), c.rate), c.seconds)
            << c.bytes << " bytes at " << c.rate;
}

} // namespace
} // namespace scrivet
