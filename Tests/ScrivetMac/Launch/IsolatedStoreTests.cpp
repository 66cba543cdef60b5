#include "ScrivetMac/Launch/IsolatedStore.hpp"

#include "Support/LogLines.hpp"
#include "Support/TemporaryDirectory.hpp"

#include "ScrivetCore/Support/Log.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace scrivet {
namespace {

namespace fs = std::filesystem;

// A benchmark resolver that reads the run label from the environment it is given.
const IsolatedStore::BenchmarkRunLabel labelFromEnvironment = [](const ProcessEnvironment& environment) {
    const auto it = environment.find("RUN_LABEL");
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
    const std::vector<Case> cases{
        {"plain launch", {}, {}, true, LaunchRoad::normal, std::nullopt},
        {"demo", {"--demo"}, {}, true, LaunchRoad::demo, preview},
        {"gallery with a screen word", {"slate", "--gallery"}, {}, true, LaunchRoad::gallery, preview},
        {"gallery wins over demo", {"--demo", "--gallery"}, {}, true, LaunchRoad::gallery, preview},
        {"prefix only", {"--demo=1", "--gallery-x", "demo"}, {}, true, LaunchRoad::normal, std::nullopt},
        {"demo before benchmark", {"--demo"}, {{"RUN_LABEL", label}}, true, LaunchRoad::demo, preview},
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
        EXPECT_EQ(IsolatedStore::base(c.arguments, c.environment, tmp,
                                      c.resolver ? labelFromEnvironment : IsolatedStore::BenchmarkRunLabel{}),
                  c.base);
    }
}

class IsolatedStoreFolderTest : public ::testing::Test {
protected:
    testsupport::TemporaryDirectory tmp;
    fs::path preview() const { return tmp.path() / "ScrivetUIPreview"; }
    std::optional<fs::path> launch() { return isolatedStoreBaseURL({"--demo"}, {}, tmp.path()); }
    static bool isEmptyFolder(const fs::path& folder) {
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
    fs::create_directory_symlink(elsewhere.parent_path(), preview());
    EXPECT_EQ(launch(), preview());
    EXPECT_TRUE(isEmptyFolder(preview()));
    EXPECT_TRUE(fs::exists(elsewhere));
}

TEST_F(IsolatedStoreFolderTest, AFolderThatCannotBeCreatedIsLoggedAndStillReturned) {
    const fs::path blocked = tmp.write("blocked", "a file where the temporary folder should be");
    ScopedMemoryLog log;
    EXPECT_EQ(isolatedStoreBaseURL({"--gallery"}, {}, blocked), blocked / "ScrivetUIPreview");
    EXPECT_EQ(test::linesWithAll(log.sink(), {"store folder not created", "ScrivetUIPreview"}), 1u);
    EXPECT_TRUE(fs::is_regular_file(blocked));
}

TEST_F(IsolatedStoreFolderTest, ANormalLaunchTouchesNoFile) {
    tmp.write("ScrivetUIPreview/history.json", "[]");
    EXPECT_EQ(isolatedStoreBaseURL({}, {}, tmp.path()), std::nullopt);
    EXPECT_TRUE(fs::exists(preview() / "history.json"));
}

} // namespace
} // namespace scrivet
