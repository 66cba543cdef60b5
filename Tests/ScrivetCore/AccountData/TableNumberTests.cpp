// The counts of dictionary and clip rows as the readers take them from the wire: a whole number from
// 0 to the 64-bit limit is kept; anything else (negative, past the limit, a fraction, out of any
// range, text) is a bad field and reads as the field's default, never as a wrapped value.

#include "ScrivetCore/AccountData/SupabaseSync.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace scrivet {
namespace {

const Date now = Date{} + std::chrono::seconds(5000);

// One count field of one codec: the row around the value, and how the read record gives it back.
struct CountField {
    const char* name;
    std::int64_t fallback;
    std::function<std::optional<std::int64_t>(const std::string& value)> read;
};

std::optional<std::int64_t> entryField(const std::string& key, const std::string& value,
                                       std::int64_t DictionaryEntry::*field) {
    const auto entry =
        SupabaseSync::entry(nlohmann::json::parse(R"({"entry_key":"k","canonical":"Ada",")" + key + "\":" + value + "}"), now);
    if (!entry) return std::nullopt;
    return (*entry).*field;
}

std::optional<std::int64_t> confusionCount(const std::string& value) {
    const auto entry = SupabaseSync::entry(
        nlohmann::json::parse(R"({"entry_key":"k","canonical":"Ada","confusions":[{"heard":"ada","count":)" + value + "}]}"),
        now);
    if (!entry || !entry->confusions || entry->confusions->size() != 1) return std::nullopt;
    return entry->confusions->front().count;
}

std::optional<std::int64_t> clipField(const std::string& key, const std::string& value,
                                      std::int64_t DictationClipRecord::*field) {
    const auto record = SupabaseSync::clipRecord(nlohmann::json::parse(R"({"id":"c",")" + key + "\":" + value + "}"), now);
    if (!record) return std::nullopt;
    return (*record).*field;
}

TEST(TableNumbers, CountsOutOfRangeReadAsTheFieldDefault) {
    const std::vector<CountField> fields = {
        {"confirmations", 0, [](const std::string& v) { return entryField("confirmations", v, &DictionaryEntry::confirmations); }},
        {"reverts", 0, [](const std::string& v) { return entryField("reverts", v, &DictionaryEntry::reverts); }},
        {"confusions.count", 1, confusionCount},
        {"bitrate", 0, [](const std::string& v) { return clipField("bitrate", v, &DictationClipRecord::bitrate); }},
        {"bytes", 0, [](const std::string& v) { return clipField("bytes", v, &DictationClipRecord::bytes); }},
    };
    constexpr std::int64_t max = INT64_MAX;
    struct Case {
        const char* wire;
        std::optional<std::int64_t> kept; // nothing: the field's default
    };
    const std::vector<Case> cases = {
        {"0", 0},
        {"7", 7},
        {"9223372036854775807", max},
        {"9223372036854775808", std::nullopt},  // max + 1
        {"18446744073709551615", std::nullopt}, // the largest unsigned value
        {"-1", std::nullopt},
        {"-9223372036854775808", std::nullopt},
        {"1.5", std::nullopt},
        {"1e300", std::nullopt},
        {"-1e300", std::nullopt},
        {"\"7\"", std::nullopt},
        {"null", std::nullopt},
        {"true", std::nullopt},
    };
    for (const auto& field : fields) {
        for (const auto& c : cases) {
            const auto read = field.read(c.wire);
            ASSERT_TRUE(read.has_value()) << field.name << " = " << c.wire << ": the row was refused";
            EXPECT_EQ(*read, c.kept.value_or(field.fallback)) << field.name << " = " << c.wire;
        }
    }
}

TEST(TableNumbers, CheckedIntegerKeepsWholeNumbersInsideTheGivenRange) {
    struct Case {
        const char* wire;
        std::int64_t lowest;
        std::int64_t highest;
        std::optional<std::int64_t> expected;
    };
    const std::vector<Case> cases = {
        {"5", 0, 10, 5},
        {"0", 0, 10, 0},
        {"10", 0, 10, 10},
        {"11", 0, 10, std::nullopt},
        {"-3", -5, 5, -3},
        {"-6", -5, 5, std::nullopt},
        {"-9223372036854775808", INT64_MIN, INT64_MAX, INT64_MIN},
        {"9223372036854775807", INT64_MIN, INT64_MAX, INT64_MAX},
        {"9223372036854775808", INT64_MIN, INT64_MAX, std::nullopt},
        {"2.0", 0, 10, std::nullopt},
        {"\"2\"", 0, 10, std::nullopt},
        {"[2]", 0, 10, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto value = nlohmann::json::parse(c.wire);
        EXPECT_EQ(SupabaseSync::checkedInteger(&value, c.lowest, c.highest), c.expected) << c.wire;
    }
    EXPECT_EQ(SupabaseSync::checkedInteger(nullptr, 0, 10), std::nullopt);
}

} // namespace
} // namespace scrivet
