// The engage-education state in the user defaults: it survives a reload, damaged data reads as empty
// and is replaced, concurrent users of one store lose no update, and an outside program reads it.

#include "ScrivetCore/Store/EngageEducationDefaultsStore.hpp"
#include "ScrivetCore/Store/UserDefaults.hpp"

#include "Support/ChildProcess.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace scrivet {
namespace {

using namespace std::chrono_literals;
using testsupport::TemporaryDirectory;

const Date day0 = Date(std::chrono::seconds(1'767'225'600)); // 2026-01-01 00:00:00 UTC

// Records one take inside a single withState access and returns whether it is eligible for showing
// the education.
bool admit(EngageEducationStore& store, const std::string& key, bool slow, Date at) {
    return store.withState(
        [&](EngageEducationState& state) { return EngageEducation::admit({key, slow, true, at}, state); });
}

// Returns a copy of the state. This goes through withState too, so it also saves and is not a pure
// read.
EngageEducationState read(EngageEducationStore& store) {
    return store.withState([](EngageEducationState& state) { return state; });
}

TEST(EngageEducationDefaultsStore, StateSurvivesAReloadOfTheDefaultsFile) {
    TemporaryDirectory folder;
    const auto file = folder.path() / "defaults.json";
    {
        UserDefaults defaults(file);
        EngageEducationDefaultsStore store(defaults);
        // One slow take is not enough; the second one, 90 seconds later, makes the device
        // eligible.
        EXPECT_FALSE(admit(store, "a1b2c3d4e5f6", true, day0));
        EXPECT_TRUE(admit(store, "a1b2c3d4e5f6", true, day0 + 90s));
        EXPECT_TRUE(store.withState([](EngageEducationState& s) {
            return EngageEducation::commitShow("a1b2c3d4e5f6", day0 + 100s, s);
        }));
    }
    // The first defaults object is gone by now, so the state checked below has to come from the
    // file.
    UserDefaults reloaded(file);
    EngageEducationDefaultsStore store(reloaded);
    const auto state = read(store);
    ASSERT_TRUE(state.devices.contains("a1b2c3d4e5f6"));
    const auto& device = state.devices.at("a1b2c3d4e5f6");
    EXPECT_EQ(device.recentSlow, (std::vector<bool>{true, true}));
    EXPECT_EQ(device.lastShownAt, day0 + 100s);
    // Committing the show also counts as activity: the time moves from the take at 90 s to the
    // show at 100 s.
    EXPECT_EQ(device.lastActiveAt, day0 + 100s);
    // Shown: the next slow take within the week is not eligible, even after a reload.
    EXPECT_FALSE(admit(store, "a1b2c3d4e5f6", true, day0 + 200s));
}

TEST(EngageEducationDefaultsStore, DamagedDataReadsAsEmptyAndIsReplacedAtTheNextSave) {
    // In order: no JSON at all, a device without its lastActiveAt, an object without the "devices"
    // key, and an array at the top. The incomplete device is not kept in part.
    const std::string damaged[] = {"not json", R"({"devices":{"k":{"recentSlow":[true]}}})", R"({"device":{}})", "[]"};
    for (const auto& stored : damaged) {
        TemporaryDirectory folder;
        UserDefaults defaults(folder.path() / "defaults.json");
        defaults.setString(EngageEducationDefaultsStore::defaultsKey, stored);
        EngageEducationDefaultsStore store(defaults);
        EXPECT_EQ(read(store), EngageEducationState{}) << stored;
        // Even a change-free access saves: the damage is gone.
        EXPECT_EQ(defaults.string(EngageEducationDefaultsStore::defaultsKey), R"({"devices":{}})") << stored;
    }
    // A value of another type is no state either.
    TemporaryDirectory folder;
    UserDefaults defaults(folder.path() / "defaults.json");
    defaults.setBoolean(EngageEducationDefaultsStore::defaultsKey, true);
    EngageEducationDefaultsStore store(defaults);
    // The boolean counts as an empty state, so this is the device's first slow take and not yet
    // eligible.
    EXPECT_FALSE(admit(store, "k", true, day0));
    EXPECT_EQ(read(store).devices.size(), 1u);
}

TEST(EngageEducationDefaultsStore, AStateThatCannotBeWrittenKeepsTheStoredData) {
    TemporaryDirectory folder;
    UserDefaults defaults(folder.path() / "defaults.json");
    EngageEducationDefaultsStore store(defaults);
    // Puts a valid state in place first; without it there would be no stored data whose survival
    // could be checked.
    admit(store, "k", true, day0);
    const auto before = defaults.string(EngageEducationDefaultsStore::defaultsKey);
    store.withState([](EngageEducationState& s) {
        // The entry has one slow take, no shown time and a last activity 290 years of 365 days
        // after the epoch. The store does not write a state with this date, and the earlier text
        // stays as it was, device "k" included.
        s.devices["far"] = {{true}, std::nullopt, Date(std::chrono::hours(24 * 365 * 290))};
    });
    EXPECT_EQ(defaults.string(EngageEducationDefaultsStore::defaultsKey), before);
}

TEST(EngageEducationDefaultsStore, ConcurrentUsersOfOneStoreLoseNoUpdate) {
    TemporaryDirectory folder;
    UserDefaults defaults(folder.path() / "defaults.json");
    EngageEducationDefaultsStore store(defaults);
    std::vector<std::thread> threads;
    // All devices share one stored value, so two threads that loaded the same state and saved in
    // turn would drop each other's takes. withState therefore has to cover loading, changing and
    // saving as one step. Each thread uses its own key, which makes the expected history
    // independent of how the threads interleave.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&store, t] {
            for (int i = 0; i < 3; ++i) admit(store, "dev" + std::to_string(t), i % 2 == 0, day0 + i * 1s);
        });
    for (auto& thread : threads) thread.join();
    const auto state = read(store);
    // Stops here on a wrong count, since the loop below would pass without checking anything if
    // the state were empty.
    ASSERT_EQ(state.devices.size(), 8u);
    for (const auto& [key, device] : state.devices) EXPECT_EQ(device.recentSlow, (std::vector<bool>{true, false, true})) << key;
}

// Python's json module reads the stored value as the defined JSON form: seconds since 2001-01-01 UTC,
// "lastShownAt" only once shown.
TEST(EngageEducationDefaultsStore, PythonReadsTheStoredStateAsTheDefinedJson) {
    TemporaryDirectory folder;
    const auto file = folder.path() / "defaults.json";
    {
        UserDefaults defaults(file);
        EngageEducationDefaultsStore store(defaults);
        admit(store, "a1b2c3d4e5f6", true, day0 + 250ms);
        // A fast take after a slow one shows the order of recentSlow, oldest first: [true, false].
        // The half second checks that fractions are stored: day0 is 788918400 s after the start of
        // 2001, so lastActiveAt must be 788918401.5.
        admit(store, "a1b2c3d4e5f6", false, day0 + 1500ms);
        admit(store, "0f0f0f0f0f0f", true, day0 + 3s);
        admit(store, "0f0f0f0f0f0f", true, day0 + 4s);
        // Only this device is shown, so only it may have lastShownAt; both of its times become
        // day0 + 5 s.
        store.withState([](EngageEducationState& s) { EngageEducation::commitShow("0f0f0f0f0f0f", day0 + 5s, s); });
    }
    // The state is JSON text held as a string inside the JSON defaults file, so the script decodes
    // twice. It spells out the defaults key, so a change of defaultsKey must be made here as well.
    const auto checked = testsupport::runPythonSource(R"PY(
import datetime, json, sys
defaults = json.load(open(sys.argv[1], encoding="utf-8"))
state = json.loads(defaults["scrivet.capture.engageEducation.v1"])
reference = datetime.datetime(2001, 1, 1, tzinfo=datetime.timezone.utc)
def seconds(y, mo, d, s):
    return (datetime.datetime(y, mo, d, tzinfo=datetime.timezone.utc) + datetime.timedelta(seconds=s) - reference).total_seconds()
faults = []
if set(state) != {"devices"}: faults.append(f"top keys {sorted(state)}")
devices = state["devices"]
if set(devices) != {"a1b2c3d4e5f6", "0f0f0f0f0f0f"}: faults.append(f"devices {sorted(devices)}")
a, b = devices["a1b2c3d4e5f6"], devices["0f0f0f0f0f0f"]
if set(a) != {"recentSlow", "lastActiveAt"}: faults.append(f"unshown keys {sorted(a)}")
if a["recentSlow"] != [True, False]: faults.append(f"recentSlow {a['recentSlow']}")
if abs(a["lastActiveAt"] - seconds(2026, 1, 1, 1.5)) > 1e-6: faults.append(f"lastActiveAt {a['lastActiveAt']}")
if set(b) != {"recentSlow", "lastActiveAt", "lastShownAt"}: faults.append(f"shown keys {sorted(b)}")
if b["recentSlow"] != [True, True]: faults.append(f"shown recentSlow {b['recentSlow']}")
if abs(b["lastShownAt"] - seconds(2026, 1, 1, 5)) > 1e-6: faults.append(f"lastShownAt {b['lastShownAt']}")
if abs(b["lastActiveAt"] - seconds(2026, 1, 1, 5)) > 1e-6: faults.append(f"shown lastActiveAt {b['lastActiveAt']}")
if faults:
    sys.exit("; ".join(faults))
)PY",
                                                      {file.string()});
    // sys.exit with a text prints it to standard error and ends with status 1, so a failure here
    // lists all the faults the script collected.
    EXPECT_EQ(checked.status, 0) << checked.err;
}

} // namespace
} // namespace scrivet
