/*
 * Checks both directions of the Soniox wire protocol: the configuration message sent out, and the
 * text frames decoded into a result, an error or a malformed frame. The outgoing text is compared
 * byte for byte with what a Python script serializes from the same values. Decoding is lenient
 * about single fields, whereas the stored JSON form of a result is strict and throws ScrivetError
 * when a required key is missing. Provider error names are tested on their own as well as through
 * decoded frames.
 */
#include "ScrivetCore/Pipeline/Soniox/SonioxProtocol.hpp"

#include "Support/ChildProcess.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>

namespace scrivet {
namespace {

TEST(SonioxConfigTest, MessageMatchesPythonsSortedCompactJson) {
    struct Case {
        SonioxConfig config;
        std::string key;
    };
    // The strings are ones on which serializers may differ: quotes, backslashes, slashes, control
    // characters, U+2028 and text outside ASCII, which must stay unescaped. The third case has a
    // context without terms, which must leave the "context" key out.
    const std::vector<Case> cases = {
        {{{"en"}, true, false, SonioxContext{{"Zoë Quinlan"}}}, "key-1"},
        {{{}, true, true, std::nullopt}, "k"},
        {{{}, false, false, SonioxContext{{}}}, ""},
        {{{"de", "fr"}, false, true, SonioxContext{{"https://a.example/x", "quote\"back\\slash", "tab\tnl\n\x01"}}}, "a/b"},
        {{{"ja"}, false, false, SonioxContext{{"日本語", "emoji 🎙️", "\u2028"}}}, "ключ"},
    };
    testsupport::TemporaryDirectory folder;
    // Each line: the reference message for the configuration written as plain JSON values.
    std::string lines;
    std::vector<std::string> ours;
    for (const auto& c : cases) {
        Json plain = {{"key", c.key},
                      {"hints", c.config.languageHints},
                      {"strict", c.config.strictHints},
                      {"lid", c.config.enableLanguageIdentification}};
        // Python's c.get('terms') treats a missing key and an empty list alike, so both kinds of
        // case expect no context.
        if (c.config.context) plain["terms"] = c.config.context->terms;
        // dump escapes the line break inside a term, so each case stays on one line of the file.
        lines += plain.dump() + "\n";
        ours.push_back(c.config.messageJSON(c.key));
    }
    // The script writes encoded bytes to sys.stdout.buffer, so neither the locale's encoding nor
    // newline translation can change the reference text.
    const auto python = testsupport::runPythonSource(R"(import json, sys
out = sys.stdout.buffer
for line in open(sys.argv[1], encoding='utf-8'):
    c = json.loads(line)
    m = {'api_key': c['key'], 'audio_format': 'pcm_s16le', 'enable_endpoint_detection': False,
         'model': 'stt-rt-v5', 'num_channels': 1, 'sample_rate': 16000}
    if c.get('terms'):
        m['context'] = {'terms': c['terms']}
    if c['hints']:
        m['language_hints'] = c['hints']
        m['language_hints_strict'] = c['strict']
        m['enable_language_identification'] = c['lid']
    out.write(json.dumps(m, sort_keys=True, separators=(',', ':'), ensure_ascii=False).encode('utf-8') + b'\n')
)",
                                                     {folder.write("cases.jsonl", lines).string()});
    ASSERT_EQ(python.status, 0) << python.err;
    std::string expected;
    for (const auto& message : ours) expected += message + "\n";
    EXPECT_EQ(python.out, expected);
}

TEST(SonioxConfigTest, KeysPresentFollowHintsAndContext) {
    struct Case {
        SonioxConfig config;
        std::vector<std::string> keys;
    };
    const std::vector<std::string> base = {"api_key", "audio_format", "enable_endpoint_detection", "model",
                                           "num_channels", "sample_rate"};
    // The strict and identification flags are sent only along with hints: the second row sets both
    // to true but has no hints, so just the base keys remain.
    const std::vector<Case> cases = {
        {{{"en"}, true, false, SonioxContext{{"Quinlan"}}},
         {"api_key", "audio_format", "context", "enable_endpoint_detection", "enable_language_identification",
          "language_hints", "language_hints_strict", "model", "num_channels", "sample_rate"}},
        {{{}, true, true, std::nullopt}, base},
        {{{}, false, false, SonioxContext{}}, base},
    };
    for (const auto& c : cases) {
        const Json message = Json::parse(c.config.messageJSON("key"));
        std::vector<std::string> keys;
        for (const auto& [key, value] : message.items()) keys.push_back(key);
        EXPECT_EQ(keys, c.keys);
        if (message.contains("context")) {
            EXPECT_EQ(message["context"], (Json{{"terms", {"Quinlan"}}}));
        }
    }
    // This compares the raw text, so key order, spacing and the unescaped slash in "k/1" count
    // too, which the parsed comparison above cannot see.
    EXPECT_EQ((SonioxConfig{{}, false, false, std::nullopt}.messageJSON("k/1")),
              R"({"api_key":"k/1","audio_format":"pcm_s16le","enable_endpoint_detection":false,"model":"stt-rt-v5","num_channels":1,"sample_rate":16000})");
}

TEST(SonioxConfigTest, TextThatIsNotUtf8FailsWithTheSerializersError) {
    // The byte 0xff cannot occur in UTF-8, and the message must fail instead of going out with the
    // term altered.
    const SonioxConfig config{{}, false, false, SonioxContext{{"bad \xff byte"}}};
    EXPECT_ANY_THROW((void)config.messageJSON("key"));
}

// A numeric error_code decides first: 401.9 beside tokens and finished gives an error frame with
// code 401, while the string "401" is ignored and the frame is read as a result. A token list
// holding a non-object is unusable as a whole; alone it leaves the frame malformed, and next to
// finished it counts as empty.
TEST(SonioxProtocolTest, DecodesFramesByTheirShape) {
    using Tokens = std::vector<SonioxToken>;
    struct Case {
        std::string wire;
        SonioxFrame expected;
    };
    // Fractions are cut toward zero, so 12.9 becomes 12 and -3.7 becomes -3. Fields of the wrong
    // type count as absent, or as false for is_final and finished, without spoiling their
    // neighbours. An error_type is trimmed but compared with its case: an unrecognized name gives
    // unknown, while a blank or non-string one gives no type.
    const std::vector<Case> cases = {
        {R"({"finished":true})", SonioxResultFrame{{}, std::nullopt, true}},
        {R"({"tokens":[],"finished":false})", SonioxResultFrame{{}, std::nullopt, false}},
        {R"({})", SonioxMalformedFrame{}},
        {R"([])", SonioxMalformedFrame{}},
        {R"(42)", SonioxMalformedFrame{}},
        {R"(not json)", SonioxMalformedFrame{}},
        {"", SonioxMalformedFrame{}},
        {R"({"tokens":[{"text":"a"},1]})", SonioxMalformedFrame{}},
        {R"({"tokens":[{"text":"a"},1],"finished":false})", SonioxResultFrame{{}, std::nullopt, false}},
        {R"({"tokens":"x","finished":true,"final_audio_proc_ms":7})", SonioxResultFrame{{}, 7, true}},
        {R"({"error_code":503})", SonioxErrorFrame{503, std::nullopt, ""}},
        {R"({"error_code":503,"error_type":" service_unavailable\n","error_message":"busy"})",
         SonioxErrorFrame{503, SonioxProviderErrorType::serviceUnavailable, "busy"}},
        {R"({"error_code":400,"error_type":"brand_new"})", SonioxErrorFrame{400, SonioxProviderErrorType::unknown, ""}},
        {R"({"error_code":400,"error_type":"Service_Unavailable"})", SonioxErrorFrame{400, SonioxProviderErrorType::unknown, ""}},
        {R"({"error_code":400,"error_type":""})", SonioxErrorFrame{400, std::nullopt, ""}},
        {R"({"error_code":400,"error_type":" \t\n"})", SonioxErrorFrame{400, std::nullopt, ""}},
        {R"({"error_code":400,"error_type":5,"error_message":7})", SonioxErrorFrame{400, std::nullopt, ""}},
        {R"({"error_code":401.9,"tokens":[{"text":"a","is_final":true}],"finished":true})",
         SonioxErrorFrame{401, std::nullopt, ""}},
        {R"({"error_code":"401","finished":true})", SonioxResultFrame{{}, std::nullopt, true}},
        // Numbers beyond the signed 64-bit range are absent, never wrapped.
        {R"({"error_code":9223372036854775808,"finished":true})", SonioxResultFrame{{}, std::nullopt, true}},
        {R"({"error_code":1e300,"finished":true})", SonioxResultFrame{{}, std::nullopt, true}},
        {R"({"error_code":-9223372036854775808})", SonioxErrorFrame{std::numeric_limits<std::int64_t>::min(), std::nullopt, ""}},
        {R"({"finished":true,"final_audio_proc_ms":18446744073709551615})", SonioxResultFrame{{}, std::nullopt, true}},
        {R"({"finished":true,"final_audio_proc_ms":-9.3e18})", SonioxResultFrame{{}, std::nullopt, true}},
        {R"({"finished":true,"final_audio_proc_ms":-1.5})", SonioxResultFrame{{}, -1, true}},
        {R"({"tokens":[{"text":"hi","start_ms":12.9,"end_ms":"40","confidence":0.5,"is_final":true,"language":"en"},
                       {"start_ms":-3.7,"is_final":"true","confidence":"high","language":3},
                       {"text":"x","start_ms":1e19,"end_ms":null,"confidence":1e308}],
            "final_audio_proc_ms":120,"finished":"yes"})",
         SonioxResultFrame{Tokens{{"hi", 12, std::nullopt, 0.5, true, "en"},
                                  {"", -3, std::nullopt, std::nullopt, false, std::nullopt},
                                  {"x", std::nullopt, std::nullopt, 1e308, false, std::nullopt}},
                           120, false}},
    };
    for (const auto& c : cases) {
        // Comparing the whole variant checks the kind of frame as well as its fields.
        EXPECT_EQ(SonioxProtocol::decode(c.wire), c.expected) << c.wire;
    }
}

TEST(SonioxProtocolTest, HostileInputStaysMalformedAndBounded) {
    // The first input nests 100,000 arrays that are never closed and must not exhaust the stack.
    // The second holds a number too large for a double and the third a byte that is not UTF-8;
    // either one rejects the whole text, although finished alone would have made a result.
    const std::vector<std::string> cases = {
        std::string(100000, '['),
        R"({"finished":true,"x":1e400})",
        "{\"finished\":true,\"text\":\"\xff\"}",
    };
    for (const auto& wire : cases) {
        // Only the first 40 bytes go into the failure message, since one input is 100,000 long.
        EXPECT_TRUE(std::holds_alternative<SonioxMalformedFrame>(SonioxProtocol::decode(wire))) << wire.substr(0, 40);
    }
}

TEST(SonioxProviderErrorTypeTest, WireNamesRoundTripAndOnlyBudgetsExhaustCapacity) {
    std::vector<std::string> exhausting;
    for (const auto type : SonioxProviderErrorTypes::allCases) {
        const auto raw = std::string(SonioxProviderErrorTypes::rawValue(type));
        EXPECT_EQ(SonioxProviderErrorTypes::fromRawValue(raw), type);
        // classify accepts whitespace around the name, as it may arrive on the wire.
        EXPECT_EQ(SonioxProviderErrorTypes::classify(" " + raw + "\r\n"), type);
        if (SonioxProviderErrorTypes::isCapacityExhaustion(type)) exhausting.push_back(raw);
    }
    // The names are collected in the order of allCases, so reordering that list changes this
    // expectation as well.
    EXPECT_EQ(exhausting, (std::vector<std::string>{"organization_balance_exhausted",
                                                    "organization_monthly_budget_exhausted",
                                                    "project_monthly_budget_exhausted"}));
    EXPECT_EQ(SonioxProviderErrorTypes::rawValue(SonioxProviderErrorType::tempApiKeySessionExpired),
              "temp_api_key_session_expired");
    // A missing type stays absent and does not become unknown. fromRawValue matches exactly, so
    // the capital letter in "Unknown" is enough to find nothing.
    EXPECT_EQ(SonioxProviderErrorTypes::classify(std::nullopt), std::nullopt);
    EXPECT_EQ(SonioxProviderErrorTypes::fromRawValue("Unknown"), std::nullopt);
}

TEST(SonioxProtocolTest, StoredTokenAndFrameFormsRoundTripWithExactKeys) {
    const SonioxResultFrame frame{{{"Hé", 1, 2, 0.25, true, "fr"}, {"x", std::nullopt, std::nullopt, std::nullopt, false, std::nullopt}},
                                  99, true};
    const Json stored = frame;
    // Stored keys are in camel case, unlike the wire's snake case. Optional values that are absent
    // leave their keys out, so the second token keeps only isFinal and text.
    EXPECT_EQ(stored.dump(),
              R"({"finalAudioProcMs":99,"finished":true,"tokens":[{"confidence":0.25,"endMs":2,"isFinal":true,"language":"fr","startMs":1,"text":"Hé"},{"isFinal":false,"text":"x"}]})");
    EXPECT_EQ(stored.get<SonioxResultFrame>(), frame);
    // A stored token must have isFinal, whereas the wire decoder reads a token without is_final as
    // not final.
    EXPECT_THROW((void)Json::parse(R"({"tokens":[{"text":"a"}],"finished":true})").get<SonioxResultFrame>(), ScrivetError);
    EXPECT_THROW((void)Json::parse(R"({"tokens":[]})").get<SonioxResultFrame>(), ScrivetError);
}

} // namespace
} // namespace scrivet
