// The operation discovery document: what decodes, what fails as a whole, and the round trip.

#include "ScrivetCore/Model/DurableOutbox.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace scrivet {
namespace {

// A complete operation that decodes, used as the base for the edits below. It is built anew on
// each call, so a test may change its copy freely.
nlohmann::json operation() {
    return {{"operation_kind", "short/biased"},
            {"operation_id", std::string(64, 'a')},
            {"input_digest", std::string(64, 'b')},
            {"state", "completed"},
            {"authorized_at", "not a date"},
            {"retry_after_seconds", 3},
            {"recipe",
             {{"content_type", "audio/flac"},
              {"engine", "groq"},
              {"prompt_terms", {"Zoë"}},
              {"temperature", 0},
              {"duration_ms", 1500},
              {"local_day", "2026-12-12"},
              {"audio_sha256", std::string(64, 'c')}}},
            {"response_status", 200},
            {"response_content_type", "application/json"},
            {"response_body", "{}"},
            {"response_sha256", std::string(64, 'd')}};
}

// Wraps one operation in the surrounding document and returns it as text, because decode starts
// from the serialized form.
std::string document(const nlohmann::json& op) {
    return nlohmann::json{{"take_id", "3f2504e0-4f89-41d3-9a0c-0305e82c3301"}, {"operations", {op}}}.dump();
}

// Each edit alters one thing in a fresh operation. A single bad operation makes the whole document
// throw; it is not skipped.
TEST(DiscoveryRecords, DecodingTable) {
    using Edit = std::function<void(nlohmann::json&)>;
    struct Case {
        std::string what;
        Edit edit;
        bool decodes;
    };
    // The recipe may be null or absent, but one that is present must have its prompt_terms key,
    // even if the list is empty. Durations must be whole and not negative. The status
    // 18446744073709551615 is 2^64 - 1, too large for a signed 64-bit field, and must be refused
    // instead of wrapping to -1.
    const std::vector<Case> cases = {
        {"complete", [](auto&) {}, true},
        {"null recipe", [](auto& o) { o["recipe"] = nullptr; }, true},
        {"no recipe", [](auto& o) { o.erase("recipe"); }, true},
        {"empty prompt terms", [](auto& o) { o["recipe"]["prompt_terms"] = nlohmann::json::array(); }, true},
        {"missing prompt terms", [](auto& o) { o["recipe"].erase("prompt_terms"); }, false},
        {"permanent_failed", [](auto& o) { o["state"] = "permanent_failed"; }, true},
        {"permanentFailed", [](auto& o) { o["state"] = "permanentFailed"; }, false},
        {"failed", [](auto& o) { o["state"] = "failed"; }, false},
        {"fractional duration", [](auto& o) { o["recipe"]["duration_ms"] = 1.5; }, false},
        {"negative duration", [](auto& o) { o["recipe"]["duration_ms"] = -1; }, false},
        {"null required key", [](auto& o) { o["input_digest"] = nullptr; }, false},
        {"status out of range", [](auto& o) { o["response_status"] = 18446744073709551615ull; }, false},
        {"null optional key", [](auto& o) { o["error_code"] = nullptr; }, true},
    };
    for (const auto& c : cases) {
        auto op = operation();
        c.edit(op);
        // Both outcomes are asserted, so a rule that becomes too lax is caught as well as one that
        // becomes too strict.
        if (c.decodes)
            EXPECT_NO_THROW(DurableOperationDiscovery::decode(document(op))) << c.what;
        else
            EXPECT_THROW(DurableOperationDiscovery::decode(document(op)), ScrivetError) << c.what;
    }
    // The table shows only whether decoding throws; the values themselves are checked from here
    // on.
    const auto decoded = DurableOperationDiscovery::decode(document(operation()));
    const auto& o = decoded.operations.at(0);
    EXPECT_EQ(o.state, DurableDiscoveredOperationState::completed);
    // The time is kept as the text received. Decoding does not parse it, so an unreadable date
    // does not cost the record.
    EXPECT_EQ(o.authorizedAt, "not a date");
    EXPECT_EQ(o.recipe->temperature, 0.0) << "an integral temperature reads as the same number";
    EXPECT_TRUE(o.hasValidResponseMetadata());
    // An empty operation list is valid, and the take identifier is not required to look like a
    // UUID at this stage.
    EXPECT_TRUE(DurableOperationDiscovery::decode(R"({"take_id":"x","operations":[]})").operations.empty());
}

TEST(DiscoveryRecords, EncodingThenDecodingGivesAnEqualRecord) {
    const auto decoded = DurableOperationDiscovery::decode(document(operation()));
    const std::string again = nlohmann::json(decoded).dump();
    // Equality is checked between records and not between texts, so key order in the JSON does not
    // matter.
    EXPECT_EQ(DurableOperationDiscovery::decode(again), decoded);
    EXPECT_EQ(again.find("null"), std::string::npos) << "absent fields are left out";
}

// Valid metadata needs all three parts together: a success status, the JSON content type and a
// body hash. 299 still passes and 404 does not; the content type compares without regard to case.
TEST(DiscoveryRecords, ResponseMetadataTable) {
    struct Case {
        std::optional<std::int64_t> status;
        std::optional<std::string> type;
        bool hash;
        bool valid;
    };
    const std::vector<Case> cases = {
        {200, "application/json", true, true}, {299, "APPLICATION/JSON", true, true}, {404, "application/json", true, false},
        {200, "text/plain", true, false},      {200, "application/json", false, false}, {std::nullopt, "application/json", true, false},
        {200, std::nullopt, true, false},
    };
    for (const auto& c : cases) {
        // Starts from an empty operation, so the result depends on no other field having been
        // filled in.
        DurableDiscoveredOperation o;
        o.responseStatus = c.status;
        o.responseContentType = c.type;
        if (c.hash) o.responseSHA256 = std::string(64, 'a');
        EXPECT_EQ(o.hasValidResponseMetadata(), c.valid) << c.status.value_or(-1) << " " << c.type.value_or("-");
    }
}

} // namespace
} // namespace scrivet
