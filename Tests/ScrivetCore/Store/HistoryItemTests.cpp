/*
 * Checks how a history row is read from and written to JSON, and two values derived from it: its
 * eviction protection and its origin label. minimalRow has just the five required keys and fullRow
 * sets every optional, so together they cover both ends of the format. Reading is strict within a
 * row, where one bad field throws, but lenient across a file, where decodeHistoryRows drops the
 * bad row and keeps the rest.
 */
#include "ScrivetCore/Store/HistoryItem.hpp"

#include "ScrivetCore/Support/Log.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace scrivet {
namespace {

using State = HistoryItem::DurabilityState;

// The id is in lower case on purpose: it must be accepted, and then written back in upper case.
constexpr const char* minimalRow =
    R"({"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","raw":"hello","cleaned":"Hello.","date":"2025-03-01T09:30:00Z","usedLLM":true})";

// A field left unset here would escape the round trip, so a new one belongs here and in the key
// count of 24 below. The empty hintTerms and the false flags are deliberate: they must come back
// as set values, not as absent ones.
HistoryItem fullRow() {
    HistoryItem item;
    item.id = *Uuid::parse("00000000-0000-4000-8000-00000000000A");
    item.raw = "raw text";
    item.cleaned = "Cleaned text — with ümlauts.";
    item.date = *Iso8601::parse("2025-03-01T09:30:00Z");
    item.usedLLM = false;
    item.wavRelPath = "00000000-0000-4000-8000-00000000000A.wav";
    item.duration = 3.25;
    item.promptTerms = std::vector<std::string>{"Kubernetes", "Zoë"};
    item.hintTerms = std::vector<std::string>{};
    item.taught = true;
    item.appName = "Editor";
    item.originPlatform = "linux";
    item.originDeviceName = "studio";
    item.modifiedAt = *Iso8601::parse("2025-03-02T10:00:00Z");
    item.audioClipID = "clip-1";
    item.m4aRelPath = "00000000-0000-4000-8000-00000000000A.m4a";
    item.mode = "polished";
    item.language = "en";
    item.durabilityTakeID = "take-1";
    item.durabilityState = State::playbackOnly;
    item.durabilityAttempts = 4;
    item.durabilityNextAttempt = *Iso8601::parse("2025-03-01T09:35:00Z");
    item.durabilityLastError = "timeout";
    item.durabilityProtected = false;
    return item;
}

TEST(HistoryItem, MinimalRowDecodesAndEncodesBackToTheFiveKeys) {
    const auto item = parseJson(minimalRow).get<HistoryItem>();
    EXPECT_EQ(item.id.uppercaseString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_FALSE(item.wavRelPath || item.duration || item.taught || item.durabilityState || item.modifiedAt);
    const Json back = item;
    // The optionals are left out rather than written as null, and the keys are in alphabetical
    // order.
    EXPECT_EQ(dumpJson(back), R"({"cleaned":"Hello.","date":"2025-03-01T09:30:00Z","id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","raw":"hello","usedLLM":true})");
}

TEST(HistoryItem, EveryFieldRoundTripsAndNullOptionalsAreAbsent) {
    const auto item = fullRow();
    const Json j = item;
    // Five required keys and nineteen optional ones.
    EXPECT_EQ(j.size(), 24u);
    EXPECT_EQ(j.at("durabilityState"), "playbackOnly");
    EXPECT_EQ(j.get<HistoryItem>(), item);

    auto withNulls = parseJson(minimalRow);
    // Null in an optional field reads like a missing key, and an unknown key is ignored, so the
    // row equals the minimal one.
    for (const char* key : {"taught", "wavRelPath", "duration", "promptTerms", "modifiedAt", "durabilityState"})
        withNulls[key] = nullptr;
    withNulls["somethingNew"] = 1;
    EXPECT_EQ(withNulls.get<HistoryItem>(), parseJson(minimalRow).get<HistoryItem>());
}

TEST(HistoryItem, DamagedRowsFailToDecode) {
    // Values are not converted: 1 is no bool, "2" no number and a numeric date no date. Null,
    // harmless in an optional field, is damage in a required one such as id or cleaned.
    const std::vector<std::pair<const char*, Json>> damage{
        {"id", "not-a-uuid"}, {"id", nullptr}, {"raw", 3}, {"cleaned", nullptr}, {"date", "yesterday"},
        {"date", 1700000000}, {"usedLLM", "true"}, {"durabilityState", "paused"}, {"durabilityAttempts", "2"},
        {"taught", 1}, {"promptTerms", "a"}, {"hintTerms", Json::array({1})}, {"duration", "3"},
        {"modifiedAt", "soon"}};
    for (const auto& [key, value] : damage) {
        // Each pass starts from a fresh good row, so a throw can only come from the one key
        // replaced.
        auto j = parseJson(minimalRow);
        j[key] = value;
        EXPECT_THROW(j.get<HistoryItem>(), ScrivetError) << key << "=" << value.dump();
    }
    auto missing = parseJson(minimalRow);
    missing.erase("usedLLM");
    EXPECT_THROW(missing.get<HistoryItem>(), ScrivetError);
}

// One damaged row costs only itself: the others load and the skip is logged.
TEST(HistoryRows, BadRowsAreSkippedAndLogged) {
    auto sink = std::make_shared<MemoryLogSink>();
    Log::addSink(sink);
    auto second = parseJson(minimalRow);
    second["durabilityState"] = "paused";
    auto third = Json(fullRow());
    // Positions 0 and 2 are good, 1 has an unknown state and 3 is not an object.
    const Json file = Json::array({parseJson(minimalRow), second, third, Json("junk")});
    const auto rows = decodeHistoryRows(dumpJson(file, true));
    // Removed before the checks, since a failing ASSERT returns at once and would leave the sink
    // registered for later tests.
    Log::removeSink(sink);
    ASSERT_EQ(rows.items.size(), 2u);
    EXPECT_EQ(rows.skipped, 2u);
    // The full row moves from position 2 in the file to 1 in the result. The logged indices are
    // the positions in the file.
    EXPECT_EQ(rows.items[1], fullRow());
    EXPECT_TRUE(sink->contains("index=1"));
    EXPECT_TRUE(sink->contains("index=3"));
    // Skipping works only inside an array. Text that is not an array, or does not parse, throws as
    // a whole.
    EXPECT_THROW(decodeHistoryRows("{}"), ScrivetError);
    EXPECT_THROW(decodeHistoryRows("[{"), ScrivetError);
    EXPECT_EQ(decodeHistoryRows("[]").items.size(), 0u);
}

TEST(HistoryItem, EvictionProtection) {
    // Either reason is enough: a state other than completed, or the flag set to true. A false flag
    // cannot lift the protection of a retrying row, and a true one protects a completed row or one
    // with no state.
    struct Case { std::optional<State> state; std::optional<bool> flag; bool protectedRow; };
    const std::vector<Case> cases{{State::retrying, false, true}, {State::queued, std::nullopt, true},
                                  {State::failed, std::nullopt, true}, {State::playbackOnly, std::nullopt, true},
                                  {State::completed, true, true},  {State::completed, std::nullopt, false},
                                  {std::nullopt, std::nullopt, false}, {std::nullopt, true, true}};
    for (const auto& c : cases) {
        HistoryItem item;
        item.durabilityState = c.state;
        item.durabilityProtected = c.flag;
        EXPECT_EQ(item.isDurabilityEvictionProtected(), c.protectedRow)
            << (c.state ? toRaw(*c.state) : "none") << " " << c.flag.value_or(false);
    }
}

TEST(HistoryItem, OriginLabel) {
    struct Case { std::optional<std::string> platform, device, label; };
    // The platform decides whether there is a label: an unknown one such as beos gives none even
    // with a device name, while a known one without a device gives its display name alone.
    const std::vector<Case> cases{{"macos", "Studio", "macOS \u00B7 Studio"},
                                  {"macos", std::nullopt, "macOS"},
                                  {"linux", "desk", "Linux \u00B7 desk"},
                                  {"ios", "", "iOS"},
                                  {"beos", "box", std::nullopt},
                                  {"", "box", std::nullopt},
                                  {std::nullopt, "box", std::nullopt}};
    for (const auto& c : cases) {
        HistoryItem item;
        item.originPlatform = c.platform;
        item.originDeviceName = c.device;
        EXPECT_EQ(item.originLabel(), c.label) << c.platform.value_or("<none>");
    }
}

} // namespace
} // namespace scrivet
