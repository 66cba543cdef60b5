/*
 * Checks the throwaway store folder that demo, gallery and benchmark launches use in place of the
 * user's own. The first test covers the choice alone: launchRoad reads the arguments, and base
 * turns arguments, environment and benchmark label into a path, or none for a normal launch. The
 * folder tests then go through isolatedStoreBaseURL, or empty directly, on a real temporary
 * folder. They hold it to leaving an empty folder that belongs to the user alone, without
 * following links or touching another user's files.
 */
#include "ScrivetMac/Launch/IsolatedStore.hpp"

#include "Support/LogLines.hpp"
#include "Support/TemporaryDirectory.hpp"

#include "ScrivetCore/Support/Log.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace scrivet {
namespace {

namespace fs = std::filesystem;

// A benchmark resolver that reads the run label from the environment it is given.
const IsolatedStore::BenchmarkRunLabel labelFromEnvironment = [](const ProcessEnvironment& environment) {
    const auto it = environment.find("RUN_LABEL");
    // A label that is set is passed on as it stands, even when unusable, so the cases below test
    // the refusal in base and not in this resolver.
    return it == environment.end() ? std::nullopt : std::optional<std::string>(it->second);
};

TEST(IsolatedStoreTest, RoadAndFolderFollowTheArgumentsThenTheBenchmarkRun) {
    const fs::path tmp = "/var/tmp/x";
    const fs::path preview = tmp / "ScrivetUIPreview";
    const std::string label = "groq-ab-dict_30s-p7-candidate";
    const fs::path benchmark = tmp / "VelmoraLatencyBenchmark" / label / "product-store";
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        ProcessEnvironment environment;
        bool resolver;
        LaunchRoad road;
        std::optional<fs::path> base;
    };
    // Arguments must match whole words, so "--demo=1" is a normal launch, and they win over a
    // benchmark label. The runtime folder replaces the temporary one for previews alone, and just
    // when its path is absolute. A label becomes a folder name, so slashes, accented letters and
    // anything over 240 bytes are refused, and the launch then has no isolated store. A benchmark
    // run keeps the normal road: only its base differs.
    const std::vector<Case> cases{
        {"plain launch", {}, {}, true, LaunchRoad::normal, std::nullopt},
        {"demo", {"--demo"}, {}, true, LaunchRoad::demo, preview},
        {"gallery with a screen word", {"slate", "--gallery"}, {}, true, LaunchRoad::gallery, preview},
        {"gallery wins over demo", {"--demo", "--gallery"}, {}, true, LaunchRoad::gallery, preview},
        {"prefix only", {"--demo=1", "--gallery-x", "demo"}, {}, true, LaunchRoad::normal, std::nullopt},
        {"demo before benchmark", {"--demo"}, {{"RUN_LABEL", label}}, true, LaunchRoad::demo, preview},
        {"demo in the runtime folder", {"--demo"}, {{"XDG_RUNTIME_DIR", "/run/user/1000"}}, true, LaunchRoad::demo,
         fs::path("/run/user/1000/ScrivetUIPreview")},
        {"relative runtime folder ignored", {"--gallery"}, {{"XDG_RUNTIME_DIR", "run"}}, true, LaunchRoad::gallery,
         preview},
        {"benchmark stays in the temporary folder", {}, {{"RUN_LABEL", label}, {"XDG_RUNTIME_DIR", "/run/user/1"}},
         true, LaunchRoad::normal, benchmark},
        {"benchmark run", {}, {{"RUN_LABEL", label}}, true, LaunchRoad::normal, benchmark},
        {"benchmark without resolver", {}, {{"RUN_LABEL", label}}, false, LaunchRoad::normal, std::nullopt},
        {"label climbing out", {}, {{"RUN_LABEL", "../../home"}}, true, LaunchRoad::normal, std::nullopt},
        {"label with a slash", {}, {{"RUN_LABEL", "a/b"}}, true, LaunchRoad::normal, std::nullopt},
        {"empty label", {}, {{"RUN_LABEL", ""}}, true, LaunchRoad::normal, std::nullopt},
        {"accented label", {}, {{"RUN_LABEL", "groq-aa-café-p1-control"}}, true, LaunchRoad::normal, std::nullopt},
        {"240-byte label", {}, {{"RUN_LABEL", std::string(240, 'a')}}, true, LaunchRoad::normal,
         tmp / "VelmoraLatencyBenchmark" / std::string(240, 'a') / "product-store"},
        {"241-byte label", {}, {{"RUN_LABEL", std::string(241, 'a')}}, true, LaunchRoad::normal, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(launchRoad(c.arguments), c.road);
        // A default-built resolver stands for having none, and then the label in the environment
        // is ignored.
        EXPECT_EQ(IsolatedStore::base(c.arguments, c.environment, tmp,
                                      c.resolver ? labelFromEnvironment : IsolatedStore::BenchmarkRunLabel{}),
                  c.base);
    }
}

// GoogleTest builds a new fixture object for each test, so each one starts with its own temporary
// folder.
class IsolatedStoreFolderTest : public ::testing::Test {
protected:
    testsupport::TemporaryDirectory tmp;
    fs::path preview() const { return tmp.path() / "ScrivetUIPreview"; }
    // The environment is passed in empty, so a runtime folder set on the test machine cannot move
    // the preview elsewhere.
    std::optional<fs::path> launch() { return isolatedStoreBaseURL({"--demo"}, {}, tmp.path()); }
    static bool isEmptyFolder(const fs::path& folder) {
        // symlink_status does not follow links, so a link to an empty folder does not pass as the
        // folder itself. is_empty runs second because it throws on a missing path.
        return fs::is_directory(fs::symlink_status(folder)) && fs::is_empty(folder);
    }
};

TEST_F(IsolatedStoreFolderTest, AnEarlierPreviewIsEmptied) {
    tmp.write("ScrivetUIPreview/history.json", "[]");
    tmp.write("ScrivetUIPreview/audio/A.wav", "RIFF");
    EXPECT_EQ(launch(), preview());
    EXPECT_TRUE(isEmptyFolder(preview()));
}

TEST_F(IsolatedStoreFolderTest, AMissingFolderIsCreated) {
    EXPECT_EQ(launch(), preview());
    EXPECT_TRUE(isEmptyFolder(preview()));
}

TEST_F(IsolatedStoreFolderTest, AFileInTheWayIsReplacedByTheFolder) {
    tmp.write("ScrivetUIPreview", "not a folder");
    EXPECT_EQ(launch(), preview());
    EXPECT_TRUE(isEmptyFolder(preview()));
}

TEST_F(IsolatedStoreFolderTest, ALinkInTheWayIsRemovedWithoutTouchingWhatItPointsAt) {
    const fs::path elsewhere = tmp.write("real-data/dictionary.json", "{\"keep\":1}");
    // The link stands exactly where the store folder belongs. Emptying through it would delete the
    // dictionary in real-data, so the link itself has to go and a real folder take its place.
    fs::create_directory_symlink(elsewhere.parent_path(), preview());
    EXPECT_EQ(launch(), preview());
    EXPECT_TRUE(isEmptyFolder(preview()));
    EXPECT_TRUE(fs::exists(elsewhere));
}

TEST_F(IsolatedStoreFolderTest, TheFolderIsTheUsersAloneWhateverModeItHad) {
    // The value none marks the pass where the folder does not exist yet, not a folder of mode 000.
    // It has to come first, as the second pass reuses the folder that the first one leaves behind
    // and opens it to everyone.
    for (const auto mode : {fs::perms::none, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all}) {
        if (mode != fs::perms::none) {
            fs::create_directories(preview());
            fs::permissions(preview(), mode);
        }
        EXPECT_EQ(launch(), preview());
        struct stat info {};
        ASSERT_EQ(::lstat(preview().c_str(), &info), 0);
        // The mask also covers the set-user, set-group and sticky bits, so 0700 means that none of
        // these is set either.
        EXPECT_EQ(info.st_mode & 07777, 0700u);
        EXPECT_EQ(info.st_uid, ::geteuid());
    }
}

TEST_F(IsolatedStoreFolderTest, LinksInsideAreRemovedWithoutTouchingWhatTheyPointAt) {
    const fs::path outside = tmp.write("outside/notes/keep.json", "{\"keep\":1}");
    tmp.write("ScrivetUIPreview/deep/history.json", "[]");
    // Three kinds of link are laid inside the preview: to a folder with a subfolder, to a folder
    // from one level down, and to a single file. A removal that followed one of the first two
    // would reach keep.json.
    fs::create_directory_symlink(outside.parent_path().parent_path(), preview() / "linked-folder");
    fs::create_directory_symlink(outside.parent_path(), preview() / "deep" / "linked-deeper");
    fs::create_symlink(outside, preview() / "linked-file");
    EXPECT_EQ(launch(), preview());
    EXPECT_TRUE(isEmptyFolder(preview()));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(outside)));
    std::ifstream kept(outside);
    // The content is compared as well, since a file that was emptied would still exist.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "{\"keep\":1}");
}

TEST_F(IsolatedStoreFolderTest, AnotherUsersFolderIsRefusedAndLeftAlone) {
    if (::geteuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
    const fs::path kept = tmp.write("ScrivetUIPreview/history.json", "[]");
    // The link leads to a folder of the current user but will itself belong to another, so the
    // refusal has to rest on the owner of the link, not of its target.
    const fs::path link = tmp.path() / "linked";
    fs::create_directory_symlink(tmp.path(), link);
    constexpr uid_t nobody = 65534;
    ASSERT_EQ(::chown(preview().c_str(), nobody, nobody), 0);
    // lchown changes the link itself, where chown would follow it and give away the temporary
    // folder.
    ASSERT_EQ(::lchown(link.c_str(), nobody, nobody), 0);
    for (const auto& folder : {preview(), link}) {
        SCOPED_TRACE(folder.string());
        // Caught by hand because the message is checked too: it must name the folder and the
        // owner's uid, which is what a user needs to sort it out.
        try {
            IsolatedStore::empty(folder);
            ADD_FAILURE() << "another user's folder was accepted";
        } catch (const IsolatedStore::FolderRefused& refused) {
            EXPECT_NE(std::string(refused.what()).find(folder.string() + " belongs to another user (uid 65534)"),
                      std::string::npos)
                << refused.what();
        }
    }
    // The refusal must come before anything is deleted, so both the old history and the link are
    // still there.
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_TRUE(fs::is_symlink(link));
}

TEST_F(IsolatedStoreFolderTest, AFolderThatCannotBeCreatedIsLoggedAndStillReturned) {
    // A path below a regular file cannot be created by any user, root included, so this fails the
    // same way whoever runs the tests.
    const fs::path blocked = tmp.write("blocked", "a file where the temporary folder should be");
    ScopedMemoryLog log;
    // The path is returned despite the failure: returning none would read as a normal launch and
    // send a gallery run to the user's own store.
    EXPECT_EQ(isolatedStoreBaseURL({"--gallery"}, {}, blocked), blocked / "ScrivetUIPreview");
    EXPECT_EQ(test::linesWithAll(log.sink(), {"store folder not created", "ScrivetUIPreview"}), 1u);
    // A file is replaced only where the store folder itself belongs, not where its parent should
    // be.
    EXPECT_TRUE(fs::is_regular_file(blocked));
}

TEST_F(IsolatedStoreFolderTest, ANormalLaunchTouchesNoFile) {
    tmp.write("ScrivetUIPreview/history.json", "[]");
    // No argument and no label means no isolated store, so even an old preview folder keeps its
    // files.
    EXPECT_EQ(isolatedStoreBaseURL({}, {}, tmp.path()), std::nullopt);
    EXPECT_TRUE(fs::exists(preview() / "history.json"));
}

} // namespace
} // namespace scrivet
