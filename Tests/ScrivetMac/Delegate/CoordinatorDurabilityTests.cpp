// The durable take coordinator behind the controller's interface: handlers land in the coordinator,
// members without a coordinator operation refuse openly, the switch and the realtime checkpoint reader.

#include "ScrivetMac/Delegate/CoordinatorDurability.hpp"

#include "ScrivetMac/Controller/DurableRetryServices.hpp"
#include "ScrivetMac/Durability/MacDurableTakeCoordinator.hpp"

#include "Support/TemporaryDirectory.hpp"

#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Log.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace scrivet {
namespace {

namespace fs = std::filesystem;

// The base folder does not exist and the clock moves only by hand, so a test gets a coordinator
// with no stored takes behind it. An empty drain leaves that switch to follow the enabled one.
std::shared_ptr<MacDurableTakeCoordinator> coordinator(bool enabled, std::optional<bool> drain) {
    MacDurableTakeCoordinator::Options options;
    options.enabled = enabled;
    options.drainEnabled = drain;
    options.clock = std::make_shared<ManualClock>();
    options.baseURL = "/nonexistent/durable-base";
    return std::make_shared<MacDurableTakeCoordinator>(std::move(options));
}

TEST(CoordinatorDurabilityTest, SwitchesAreTheCoordinatorsAndHandlersLandInIt) {
    // The rows give drain on, off and off: without a value it equals the enabled switch, and an
    // explicit false wins over an enabled coordinator.
    for (const auto& [enabled, drain] : std::vector<std::pair<bool, std::optional<bool>>>{
             {true, std::nullopt}, {false, std::nullopt}, {true, false}}) {
        CoordinatorDurability durability(coordinator(enabled, drain));
        EXPECT_EQ(durability.isEnabled(), enabled);
        EXPECT_EQ(durability.isDrainEnabled(), drain.value_or(enabled));
    }

    CoordinatorDurability durability(coordinator(true, std::nullopt));
    // The handlers hold this list by reference. Installing an empty set at the end of the test
    // drops them before the list goes out of scope.
    std::vector<std::string> heard;
    MacDurabilityHandlers handlers;
    handlers.onRetry = [&](const MacDurableWork&) { heard.push_back("retry"); };
    handlers.onRecoveredResult = [&](const MacDurableWork&, const MacDurableResult&) {
        heard.push_back("recovered");
        return true;
    };
    handlers.onAcknowledgeOperation = [&](const std::shared_ptr<TokenProvider>&, const ASRRequestIdentityHeaders&,
                                          CancelToken) { heard.push_back("acknowledge"); };
    handlers.onDeleteTake = [&](const std::string&, const std::string& takeID, const std::shared_ptr<TokenProvider>&,
                                CancelToken) { heard.push_back("delete " + takeID); };
    handlers.onCancelTake = [&](const std::string& takeID) { heard.push_back("cancel " + takeID); };
    // Returning the flag it was given, and not a constant, shows that the argument reaches the
    // handler and that the answer travels back to the coordinator's caller.
    handlers.onCaptureFailure = [&](const std::string&, bool committed, const std::string& message) {
        heard.push_back("capture " + message);
        return committed;
    };
    handlers.onStorageFailure = [&](const std::string& message) { heard.push_back("storage " + message); };
    durability.installHandlers(std::move(handlers));

    // The callbacks are fired straight from the coordinator, as no take runs here. The reference
    // stays in use after the second install, which must change the callbacks of this same object.
    auto& c = durability.coordinator();
    const MacDurableWork work;
    c.onRetry(work);
    EXPECT_TRUE(c.onRecoveredResult(work, MacDurableResult{}));
    // A null token provider and empty headers are enough, since the handler only notes that it was
    // called.
    c.onAcknowledgeOperation(nullptr, {}, {});
    c.onDeleteTake("owner", "T1", nullptr, {});
    c.onCancelTake("T2");
    EXPECT_TRUE(c.onCaptureFailure("T3", true, "disk full"));
    c.onStorageFailure("no space");
    EXPECT_EQ(heard, (std::vector<std::string>{"retry", "recovered", "acknowledge", "delete T1", "cancel T2",
                                               "capture disk full", "storage no space"}));

    // Installed again: the earlier handlers are gone.
    durability.installHandlers({});
    // A single callback left set makes the whole expression true. The check therefore fails if an
    // install merges with the earlier handlers, or skips the empty ones, where it should replace
    // all seven.
    EXPECT_FALSE(c.onRetry || c.onRecoveredResult || c.onAcknowledgeOperation || c.onDeleteTake || c.onCancelTake ||
                 c.onCaptureFailure || c.onStorageFailure);
}

TEST(CoordinatorDurabilityTest, MembersWithoutACoordinatorOperationRefuseAndSaySo) {
    // The log is shared by the whole process, so the sink is removed again before the assertions.
    // A failing ASSERT returns from the test at once and would otherwise leave it attached.
    auto sink = std::make_shared<MemoryLogSink>();
    Log::addSink(sink);
    CoordinatorDurability durability(coordinator(true, std::nullopt));
    EXPECT_FALSE(durability.deleteTake("3f2504e0-4f89-41d3-9a0c-0305e82c3301"));
    EXPECT_EQ(durability.materializeAudio("3f2504e0-4f89-41d3-9a0c-0305e82c3301"), std::nullopt);
    // This call returns nothing, so its log line is the only sign of the refusal. The other two
    // also answer false and nullopt.
    durability.requestClip("3f2504e0-4f89-41d3-9a0c-0305e82c3301", Uuid::random(), std::string(44, '\0'));
    Log::removeSink(sink);
    const auto lines = sink->messages("capture-durability");
    // One line for each of the three calls. The loop below then requires the take's ID in every
    // line, so a refusal can be traced to its take.
    ASSERT_EQ(lines.size(), 3u);
    for (const auto& line : lines) EXPECT_NE(line.find("take=3f2504e0-4f89-41d3-9a0c-0305e82c3301"), std::string::npos) << line;
}

TEST(CoordinatorDurabilityTest, DurableTakesAreOnOnlyWhenTheTestSwitchSaysOne) {
    // The match is exact: " 1" is not trimmed, "true" is not understood, and an absent variable
    // counts as off. The environment is passed in as a map, so the process's own variables play no
    // part.
    const std::vector<std::pair<std::map<std::string, std::string>, bool>> cases = {
        {{}, false},
        {{{"SCRIVET_TEST_DURABLE_TAKES", "1"}}, true},
        {{{"SCRIVET_TEST_DURABLE_TAKES", "0"}}, false},
        {{{"SCRIVET_TEST_DURABLE_TAKES", "true"}}, false},
        {{{"SCRIVET_TEST_DURABLE_TAKES", ""}}, false},
        {{{"SCRIVET_TEST_DURABLE_TAKES", " 1"}}, false},
    };
    for (const auto& [environment, on] : cases) EXPECT_EQ(durableTakesSwitchedOn(environment), on);
}

TEST(CoordinatorDurabilityTest, CheckpointFolderReadsEachFileOrNoneWhenItCannotBeRead) {
    testsupport::TemporaryDirectory folder;
    // Only the parent folder exists at this point. The first read must cope with a missing take
    // folder by returning empty fields, without throwing.
    const fs::path take = folder.path() / "3f2504e0-4f89-41d3-9a0c-0305e82c3301";

    // Absent folder: nothing.
    auto read = readSonioxCheckpointFolder(take);
    EXPECT_EQ(read.checkpointBytes, std::nullopt);
    EXPECT_FALSE(read.attempted);
    EXPECT_EQ(read.floorText, std::nullopt);
    EXPECT_EQ(read.contextualText, std::nullopt);

    fs::create_directories(take);
    // Each stream is a temporary that closes at the end of its statement, so the contents are on
    // disk before the folder is read.
    std::ofstream(take / "checkpoint.json") << R"({"disposition":"streaming"})";
    std::ofstream(take / "attempted") << "attempted";
    std::ofstream(take / "final_text.txt") << "Zoë at 12 Rue de Rivoli";
    // The byte 0xff never occurs in valid UTF-8. It costs only itself: the words before it are
    // kept, where the whole text could have been dropped.
    std::ofstream(take / "contextual_text.txt") << "Dear Zo\xff";
    read = readSonioxCheckpointFolder(take);
    EXPECT_EQ(read.checkpointBytes, R"({"disposition":"streaming"})");
    EXPECT_TRUE(read.attempted);
    EXPECT_EQ(read.floorText, "Zoë at 12 Rue de Rivoli");
    EXPECT_EQ(read.contextualText, "Dear Zo\xef\xbf\xbd"); // ill-formed UTF-8 becomes U+FFFD

    // A checkpoint that is a folder, or far too large, and a marker that is a folder: none of them.
    fs::remove(take / "checkpoint.json");
    // The name exists but is no regular file, so testing for existence alone would not be enough.
    // The same holds for the attempted marker below.
    fs::create_directory(take / "checkpoint.json");
    fs::remove(take / "attempted");
    fs::create_directory(take / "attempted");
    read = readSonioxCheckpointFolder(take);
    EXPECT_EQ(read.checkpointBytes, std::nullopt);
    EXPECT_FALSE(read.attempted);
    // The folder is empty, so remove() can delete it and free the name for the oversized file.
    fs::remove(take / "checkpoint.json");
    // This is 1,048,577 bytes, one more than 1 MiB. Such a file is refused whole and not cut to a
    // readable length.
    std::ofstream(take / "checkpoint.json") << std::string(1024 * 1024 + 1, ' ');
    EXPECT_EQ(readSonioxCheckpointFolder(take).checkpointBytes, std::nullopt);
}

} // namespace
} // namespace scrivet
