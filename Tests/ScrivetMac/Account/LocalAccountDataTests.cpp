/*
 * Checks what a sign-out removes from a data folder and from memory, and what it leaves alone. The
 * fixture fills a real store, its files, the user defaults and the latency slot, and the tests
 * then run AccountTransitions or call LocalAccountData directly. Absence is checked three ways: on
 * disk, in the live store, and in a second store opened on the same folder. The account-wipe log
 * shows whether a removal went wrong.
 */
#include "ScrivetMac/Account/LocalAccountData.hpp"

#include "AccountFakes.hpp"
#include "Support/AccountFakes.hpp"
#include "Support/LogLines.hpp"
#include "Support/TemporaryDirectory.hpp"

#include "ScrivetCore/Account/AuthStore.hpp"
#include "ScrivetCore/Audio/WAVEncoder.hpp"
#include "ScrivetCore/Model/LatencyReportSlot.hpp"
#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Store/StoreFiles.hpp"
#include "ScrivetCore/Store/SyncEngine.hpp"
#include "ScrivetCore/Store/UserDefaults.hpp"
#include "ScrivetCore/Support/AppNotifications.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Date.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace scrivet::account_tests {
namespace {

namespace fs = std::filesystem;

// Two accounts' sync keys in the user defaults: the first one's must go, the second one's stay.
std::vector<std::string> ownedKeys(const SyncEngine::Owner& user) {
    // An owner of std::nullopt gives the ownerless keys. A per-account key that is not listed here
    // is neither seeded nor checked, so the sign-out tests would not notice it staying behind.
    return {SyncEngine::watermarkKeyFor(user),
            SyncEngine::pushFingerprintsKeyFor(user),
            SyncEngine::pendingDeletesKeyFor(user),
            SyncEngine::slateWatermarkKeyFor(user),
            SyncEngine::slatePushFingerprintsKeyFor(user),
            SyncEngine::slateCollectionsWatermarkKeyFor(user),
            SyncEngine::slateMetaWatermarkKeyFor(user),
            SyncEngine::historyWatermarkKeyFor(user),
            SyncEngine::historyPushFingerprintsKeyFor(user),
            SyncEngine::clipsWatermarkKeyFor(user),
            SyncEngine::clipsPushFingerprintsKeyFor(user)};
}

// A signed-in account's data folder as the application keeps it: the store's files under the support
// folder, the user defaults, the legacy folder beside the support folder.
class LocalAccountDataTest : public ::testing::Test {
protected:
    // The order of the members matters: the paths below are built from home, and store comes last
    // so that it is destroyed before the clock, queue and notification center it was opened with.
    testsupport::TemporaryDirectory home;
    fs::path applicationSupport = home.path() / "share";
    fs::path dataFolder = applicationSupport / "Velmora";
    ManualClock clock{*Iso8601::parse("2026-03-01T12:00:00Z")};
    RunLoop mainQueue;
    NotificationCenter notifications;
    UserDefaults defaults{home.path() / "config" / "defaults.json"};
    LatencyReportSlot latencyReports;
    std::unique_ptr<AppStore> store;

    void SetUp() override {
        fs::create_directories(dataFolder);
        store = open();
        store->addManualTerm("Zoë Ångström", {"zoe angstrom"}, true);
        AppStore::TakeResult take;
        take.raw = "meet at Rue de Rivoli";
        take.cleaned = "Meet at Rue de Rivoli.";
        const std::vector<float> samples(16000, 0.25f);
        // The take needs encoded audio for the store to keep a .wav file, which holdsRecordings
        // looks for later.
        take.wav = WAVEncoder::encode(samples, AppStore::wavSampleRate, 1.0f);
        store->appendHistory(take);
        store->recordDictationStats(5, 2.5, clock.now());
        // Written by hand so that the wipe finds this file too, whatever the calls above have
        // saved.
        home.write("share/Velmora/dictionary-delete-intents.json", "{}");
        // Flipping the value makes it differ from what a store without a settings file starts
        // with, so the check after reopening cannot pass on the default alone.
        store->settings.set([&] {
            auto settings = store->settings.value();
            settings.playSounds = !settings.playSounds;
            return settings;
        }());
        store->saveSettings();
        // Both hooks are set only so that the sign-out can be seen to empty them; what they return
        // is not used by the checks.
        store->liveClipIDs = [] { return std::set<std::string>{"clip"}; };
        store->admitDictionaryRename = [](const EntryID&) { return true; };
        store->vocabulary.set({VocabItem{}});
        for (const auto* user : {"user-a", "user-b"}) {
            // The value does not matter, since the tests only ask whether each key is present.
            for (const auto& key : ownedKeys(std::string(user))) defaults.setString(key, "2026-03-01T00:00:00Z");
        }
        // The slot is bound to the same session string the report is stashed under, so that a
        // report is waiting when the sign-out comes.
        latencyReports.bind(std::string("user-a:1"));
        latencyReports.stash(std::string("latency take=1 total=900"), std::string("user-a:1"));
        home.write("share/Scrivet/history.json", "[]");
    }

    std::unique_ptr<AppStore> open() {
        AppStore::Options options;
        // The folder is the same on each call, so a store opened later reads what an earlier one
        // left on disk.
        options.baseURL = dataFolder;
        return std::make_unique<AppStore>(std::move(options), clock, mainQueue, notifications, Calendar::utc());
    }

    bool holdsRecordings() const {
        std::error_code error;
        // With the error code overload a missing history folder gives an empty range instead of
        // throwing, so the answer is then false.
        for (const auto& entry : fs::directory_iterator(dataFolder / "history", error)) {
            if (entry.path().extension() == ".wav") return true;
        }
        return false;
    }

    // Dereferences store, so it may be called only while one is open, not after a reset.
    LocalAccountData local() { return LocalAccountData(*store, defaults, latencyReports, applicationSupport); }
};

// The sign-out over the real account store, store, user defaults and data folder; the other
// neighbours are fakes.
TEST_F(LocalAccountDataTest, SignOutLeavesNothingOfTheAccountAndKeepsTheOtherAccountsKeysAndTheSettings) {
    // The session file has to be there before AuthStore::create reads the data folder, or the
    // store would not start signed in. Its userId is the account whose keys must go.
    home.write("share/Velmora/session.json",
               R"({"accessToken":"a","refreshToken":"r","userId":"user-a","email":"zoe@example.fr",)"
               R"("expiresAt":"2001-01-01T00:00:00Z"})");
    auto http = std::make_shared<test::ScriptedHttpClient>([](const HttpRequest&) { return test::reply(204, ""); });
    RunLoop authQueue; // its own, never drained: outlives the store
    ManualClock authClock;
    auto auth = AuthStore::create({SupabaseConfig{"https://backend.test", "k"}, http,
                                   &authClock, &authQueue,
                                   std::make_shared<NotificationCenter>(), nullptr, dataFolder});
    ASSERT_TRUE(std::holds_alternative<AuthPhaseSignedIn>(auth->phase.value()));
    // Without these assertions the checks for missing files further down would also pass if the
    // files had never been written.
    ASSERT_TRUE(fs::exists(dataFolder / StoreFiles::dictionaryFile));
    ASSERT_TRUE(fs::exists(dataFolder / StoreFiles::historyFile));
    ASSERT_TRUE(fs::exists(dataFolder / StoreFiles::statsFile));
    ASSERT_TRUE(holdsRecordings());
    const bool playSounds = store->settings.value().playSounds;

    ScopedMemoryLog log;
    auto data = local();
    const auto session = makeAccountSession(auth);
    FakeAccountNeighbours fake;
    // Hands the local part of the sign-out to the real object, so that files and defaults are
    // really touched.
    fake.realLocal = &data;
    // Only the second neighbour, the session, is real here besides the local data; it leads to the
    // auth store and its logout request.
    AccountTransitions(AccountTransitions::Neighbours{fake, *session, fake, fake, fake, fake}).signOut();
    auth->shutdown(); // the remote logout has run

    EXPECT_EQ(http->count("auth/v1/logout"), 1u);
    EXPECT_FALSE(fs::exists(dataFolder / "session.json"));
    EXPECT_TRUE(std::holds_alternative<AuthPhaseSignedOut>(auth->phase.value()));
    EXPECT_FALSE(holdsRecordings());
    for (const auto* file : {"dictionary.json", "history.json", "stats.json", "dictionary-delete-intents.json"}) {
        EXPECT_FALSE(fs::exists(dataFolder / file)) << file;
    }
    EXPECT_TRUE(fs::exists(dataFolder / StoreFiles::settingsFile));
    EXPECT_FALSE(fs::exists(applicationSupport / "Scrivet"));

    EXPECT_TRUE(store->dictionary.value().entries().empty());
    EXPECT_TRUE(store->history.value().empty());
    EXPECT_EQ(store->stats.value(), DictationStats{});
    // An emptied std::function converts to false, so this shows that the hook set in SetUp is
    // gone.
    EXPECT_FALSE(store->liveClipIDs);
    EXPECT_FALSE(store->admitDictionaryRename);
    EXPECT_FALSE(store->userProfile.value().has_value());
    EXPECT_FALSE(store->userFacts.value().has_value());
    EXPECT_FALSE(store->insights.value().has_value());
    EXPECT_TRUE(store->vocabulary.value().empty());
    EXPECT_TRUE(store->tighten.value().empty());
    EXPECT_EQ(store->vocabProgress.value(), VocabProgress::empty());
    EXPECT_FALSE(latencyReports.isPending());

    for (const auto& key : ownedKeys(std::string("user-a"))) EXPECT_FALSE(defaults.contains(key)) << key;
    for (const auto& key : ownedKeys(std::string("user-b"))) EXPECT_TRUE(defaults.contains(key)) << key;
    // An empty log means that no account file was reported as left behind.
    EXPECT_TRUE(log.sink().messages("account-wipe").empty());

    // The next account's store, read from the same folder, starts empty with the device's settings.
    store.reset();
    const auto next = open();
    EXPECT_TRUE(next->dictionary.value().entries().empty());
    EXPECT_TRUE(next->history.value().empty());
    EXPECT_EQ(next->stats.value(), DictationStats{});
    EXPECT_EQ(next->settings.value().playSounds, playSounds);
}

// All neighbours come from the fake, so no user is known at the sign-out. The keys seeded for
// user-a must then survive, while the store's content is cleared just the same.
TEST_F(LocalAccountDataTest, ASignOutWithoutAUserClearsTheOwnerlessKeysOnly) {
    for (const auto& key : ownedKeys(std::nullopt)) defaults.setString(key, "x");
    auto data = local();
    FakeAccountNeighbours fake;
    fake.realLocal = &data;
    AccountTransitions(fake.neighbours()).signOut();
    for (const auto& key : ownedKeys(std::nullopt)) EXPECT_FALSE(defaults.contains(key)) << key;
    for (const auto& key : ownedKeys(std::string("user-a"))) EXPECT_TRUE(defaults.contains(key)) << key;
    EXPECT_TRUE(store->history.value().empty());
}

TEST_F(LocalAccountDataTest, AMissingLegacyFolderIsSkippedSilentlyAndALinkedOneIsRemovedWithoutItsTarget) {
    ScopedMemoryLog log;
    auto data = local();
    // SetUp wrote a legacy folder, so it has to go first for the missing case to be tested.
    fs::remove_all(applicationSupport / "Scrivet");
    data.removeLegacyFolder();
    EXPECT_TRUE(log.sink().messages("account-wipe").empty());

    // A legacy "folder" that is a link to elsewhere: the link goes, what it points at stays.
    const auto elsewhere = home.write("elsewhere/keep.txt", "keep");
    fs::create_directory_symlink(elsewhere.parent_path(), applicationSupport / "Scrivet");
    data.removeLegacyFolder();
    // symlink_status looks at the link itself. A plain exists would follow it and so report on the
    // target instead.
    EXPECT_FALSE(fs::exists(fs::symlink_status(applicationSupport / "Scrivet")));
    EXPECT_TRUE(fs::exists(elsewhere));
}

// The store skips a file it cannot remove; the wipe says which account file stayed behind.
TEST_F(LocalAccountDataTest, AnAccountFileThatCannotBeRemovedIsLoggedByName) {
    fs::remove(dataFolder / StoreFiles::historyFile);
    // Puts a folder named history.json with a file inside where the history file was. Removing a
    // folder that is not empty fails, which gives the wipe a file it cannot remove on every run.
    home.write("share/Velmora/history.json/blocker", "x");
    ScopedMemoryLog log;
    auto data = local();
    data.wipeHistoryAndStats();
    EXPECT_EQ(test::linesWithAll(log.sink(), {"account file left after sign-out", "file=history.json"}), 1u);
    // The first count finds the line that names history.json; this one counts such lines for
    // whatever file. Both being 1 means that no other file was reported.
    EXPECT_EQ(test::linesWithAll(log.sink(), {"account file left after sign-out"}), 1u);
    // The history in memory is emptied even though its file could not be removed.
    EXPECT_TRUE(store->history.value().empty());
}

} // namespace
} // namespace scrivet::account_tests
