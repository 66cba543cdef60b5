// Text refinement against the test backend: the wire form of the request, which keys the body
// carries, the reply returned as sent, the one refresh after a 401, and hostile replies.

#include "ScrivetCore/Backend/SlateRefiner.hpp"
#include "Support/TestBackend/TestBackendRefine.hpp"

#include "Support/AccountFakes.hpp"
#include "Support/ThrownErrors.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>
#include <thread>

namespace scrivet {
namespace {

using Json = nlohmann::json;
using test::ScriptedResponse;
using test::scrivetErrorOf;
using test::TestRefineBackend;
using Kind = DestinationContext::Kind;

// Sends real HTTP through the curl client to a scripted backend, then inspects both the result and
// the requests that arrived. A case scripts its replies before the call; without a script the
// backend answers with the text in upper case. A call ends in one of four ways: the text,
// RefineFailed for a failing status or a blank text, a decoding error for a successful reply that
// cannot be used, or the token source's own error. Reply parsing is also tested directly through
// readReply, without a server.
const DestinationContext mailContext{Kind::email, "Thunderbird", "Message body", "Grüße aus Köln — Zoë"};

class SlateRefinerTest : public ::testing::Test {
protected:
    // Builds a new refiner for each call; the fake token source is shared, so its refresh count
    // adds up over a whole test.
    SlateRefiner refiner() { return SlateRefiner({backend.httpUrl("/"), "anon-key"}, tokens, client, clock); }
    std::vector<Json> sentBodies() const {
        std::vector<Json> bodies;
        for (const auto& call : refine.calls()) bodies.push_back(Json::parse(call.body));
        return bodies;
    }

    SystemClock clock;
    test::TestBackend backend;
    // Has to follow backend, because members are initialised in the order they are declared and
    // this one is built from it.
    TestRefineBackend refine{backend};
    std::shared_ptr<HttpClient> client = makeCurlHttpClient();
    std::shared_ptr<test::FakeTokens> tokens = std::make_shared<test::FakeTokens>();
};

TEST_F(SlateRefinerTest, TheRequestIsOneAuthorisedJsonPostAndTheRefinedTextComesBack) {
    // The backend raises ASCII letters only, so "café" comes back as "CAFé". The accented letters
    // show that UTF-8 survives both directions.
    EXPECT_EQ(refiner().refine("café on rue d'Épée", "make it formal", "custom", mailContext), "CAFé ON RUE D'ÉPéE");
    const auto calls = refine.calls();
    ASSERT_EQ(calls.size(), 1u);
    const auto& call = calls[0];
    EXPECT_EQ(call.method, "POST");
    // The base URL given to the refiner ends in a slash, and still the path has no double slash.
    EXPECT_EQ(call.path, "/functions/v1/refine-note");
    EXPECT_EQ(call.header("apikey"), "anon-key");
    EXPECT_EQ(call.header("Authorization"), "Bearer token-1");
    EXPECT_EQ(call.header("Content-Type"), "application/json");
    EXPECT_EQ(call.header("User-Agent"), "Scrivet/0.1");
    EXPECT_EQ(call.header("x-ai-consent"), std::nullopt);
    // Parsing and dumping again gives the same bytes only if the body has no extra whitespace and
    // its keys are in sorted order, as this JSON type writes them.
    EXPECT_EQ(call.body, Json::parse(call.body).dump()) << "compact JSON";
    EXPECT_EQ(Json::parse(call.body),
              (Json{{"text", "café on rue d'Épée"},
                    {"instruction", "make it formal"},
                    {"transform", "custom"},
                    {"context",
                     {{"kind", "email"}, {"app", "Thunderbird"}, {"field", "Message body"}, {"sample", "Grüße aus Köln — Zoë"}}}}));
}

TEST_F(SlateRefinerTest, TheBodyCarriesExactlyTheGivenKeys) {
    struct Case {
        const char* name;
        std::optional<std::string> instruction;
        std::optional<std::string> transform;
        std::optional<DestinationContext> context;
        Json expected;
    };
    // These two contexts are opposites: unknown has its strings filled in and is dropped,
    // shortField has empty ones and is sent. The kind decides, not the content.
    const DestinationContext unknown{Kind::unknown, "Editor", "Text", "sample"};
    const DestinationContext shortField{Kind::shortField, "", "", ""};
    const std::vector<Case> cases = {
        {"nothing but the text", std::nullopt, std::nullopt, std::nullopt, {{"text", "t"}}},
        {"an empty instruction is sent", "", std::nullopt, std::nullopt, {{"text", "t"}, {"instruction", ""}}},
        {"an empty transform is sent", std::nullopt, "", std::nullopt, {{"text", "t"}, {"transform", ""}}},
        {"a transform without instruction", std::nullopt, "bullets", std::nullopt, {{"text", "t"}, {"transform", "bullets"}}},
        {"an unknown kind leaves the context out", "shorter", std::nullopt, unknown, {{"text", "t"}, {"instruction", "shorter"}}},
        {"a known kind with empty strings", std::nullopt, "custom", shortField,
         {{"text", "t"}, {"transform", "custom"},
          {"context", {{"kind", "shortField"}, {"app", ""}, {"field", ""}, {"sample", ""}}}}},
    };
    for (const auto& c : cases) {
        // Earlier calls stay recorded, so they are cleared to leave exactly one body for the case
        // at hand.
        backend.clearRequests();
        EXPECT_EQ(refiner().refine("t", c.instruction, c.transform, c.context), "T") << c.name;
        const auto bodies = sentBodies();
        ASSERT_EQ(bodies.size(), 1u) << c.name;
        EXPECT_EQ(bodies[0], c.expected) << c.name;
    }
}

TEST_F(SlateRefinerTest, TheReplyTextIsReturnedUntrimmedAndABlankOneFails) {
    refine.script({TestRefineBackend::answer({{"text", "\n\n  Milk, eggs\n"}, {"model", "x"}, {"usage", {{"tokens", 12}}}})});
    EXPECT_EQ(refiner().refine("milk eggs", "", std::nullopt, std::nullopt), "\n\n  Milk, eggs\n");

    // The last text is a no-break space, a line separator and an ideographic space, so blankness
    // covers Unicode whitespace too. It is just a test: the text above kept its surrounding
    // newlines and spaces.
    for (const std::string blank : {"", " \n\t\r\n ", "\u00a0\u2028\u3000"}) {
        refine.script({TestRefineBackend::refined(blank)});
        EXPECT_THROW(refiner().refine("note", "tidy", std::nullopt, std::nullopt), SlateRefiner::RefineFailed)
            << Json(blank).dump();
    }
}

TEST_F(SlateRefinerTest, OneRefreshAfterA401AndNoOtherRetry) {
    // A 401, then the same request with the refreshed token.
    refine.script({ScriptedResponse::json(401, "{}"), TestRefineBackend::refined("Refined")});
    EXPECT_EQ(refiner().refine("draft", "polish", std::nullopt, mailContext), "Refined");
    auto calls = refine.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].header("Authorization"), "Bearer token-1");
    EXPECT_EQ(calls[1].header("Authorization"), "Bearer refreshed-1");
    // The body is identical on the second attempt; the token is what changes.
    EXPECT_EQ(calls[0].body, calls[1].body);

    struct Case {
        const char* name;
        std::vector<ScriptedResponse> replies;
        std::size_t requests;
    };
    // Some failing replies carry a usable text, which must not be returned: the status is judged
    // before the body. For the same reason the oversized 500 is a RefineFailed and not a decoding
    // error.
    const std::vector<Case> cases = {
        {"401 twice", {ScriptedResponse::json(401, "{}"), ScriptedResponse::json(401, R"({"text":"x"})")}, 2},
        {"401 then 500", {ScriptedResponse::json(401, "{}"), ScriptedResponse::json(500, "{}")}, 2},
        {"500", {ScriptedResponse::json(500, R"({"text":"partial"})")}, 1},
        {"403", {ScriptedResponse::json(403, "{}")}, 1},
        {"a redirect is not followed", {ScriptedResponse::redirect(302, "/functions/v1/elsewhere")}, 1},
        {"a 500 with a body beyond the reply bound",
         {ScriptedResponse::text(500, std::string(SlateRefiner::maximumReplyBytes + 10, 'x'))}, 1},
    };
    for (const auto& c : cases) {
        backend.clearRequests();
        refine.script(c.replies);
        EXPECT_THROW(refiner().refine("draft", "polish", std::nullopt, std::nullopt), SlateRefiner::RefineFailed) << c.name;
        EXPECT_EQ(refine.calls().size(), c.requests) << c.name;
    }
    // One refresh from the first call and one each from "401 twice" and "401 then 500" make three.
    // The plain 500, the 403 and the redirect ask for none.
    EXPECT_EQ(tokens->refreshCount.load(), 3);
}

TEST_F(SlateRefinerTest, TokenErrorsEndTheCallUnchanged) {
    tokens->accessError = std::make_exception_ptr(ScrivetError::http(401, "signed out"));
    EXPECT_EQ(scrivetErrorOf([&] { refiner().refine("a", "b", std::nullopt, std::nullopt); }),
              ScrivetError::http(401, "signed out"));
    EXPECT_TRUE(refine.calls().empty()) << "nothing is sent without a token";

    // Lets the first request go out again, so that the error now comes from the refresh after the
    // 401.
    tokens->accessError = nullptr;
    tokens->refreshError = std::make_exception_ptr(ScrivetError::network("session expired"));
    refine.script({ScriptedResponse::json(401, "{}"), TestRefineBackend::refined("never")});
    EXPECT_EQ(scrivetErrorOf([&] { refiner().refine("a", "b", std::nullopt, std::nullopt); }),
              ScrivetError::network("session expired"));
    // The second scripted reply stays unused, because a failed refresh ends the call before a
    // retry.
    EXPECT_EQ(refine.calls().size(), 1u);
}

TEST_F(SlateRefinerTest, UnusableSuccessfulRepliesAreDecodingErrors) {
    ScriptedResponse huge = ScriptedResponse::json(200, R"({"text":")");
    // Joined, the two pieces are well-formed JSON: 9 bytes before the text and 2 after it, so 11
    // bytes over the bound. Its size is then the reason for the refusal.
    huge.sharedBody = std::make_shared<const std::string>(std::string(SlateRefiner::maximumReplyBytes, 'a') + "\"}");
    const std::vector<ScriptedResponse> replies = {
        ScriptedResponse::text(200, "Refined text"),
        ScriptedResponse::json(200, R"({"text":42})"),
        ScriptedResponse::json(200, R"({"refined":"x"})"),
        huge,
        ScriptedResponse::text(200, ""),
    };
    for (const auto& reply : replies) {
        refine.script({reply});
        const auto error = scrivetErrorOf([&] { refiner().refine("a", "b", std::nullopt, std::nullopt); });
        EXPECT_TRUE(error.is<ScrivetError::Decoding>()) << error.text();
    }
}

TEST(SlateRefinerReply, HostileBodiesAreRefusedWithADecodingError) {
    // A well-formed reply whose other members hold more values than any reply needs.
    std::string manyValues = R"({"text":"a","n":[0)";
    // Makes 70,001 numbers in "n" beside a perfectly good text.
    for (int i = 0; i < 70'000; ++i) manyValues += ",0";
    manyValues += "]}";
    const std::vector<std::string> bodies = {
        "",
        "null",
        "[\"text\"]",
        "\"text\"",
        R"({"text":null})",
        R"({"text":["a"]})",
        R"({"text":{"text":"a"}})",
        "{\"text\":\"caf\xC3\"}",            // cut UTF-8
        R"({"text":"\ud800"})",              // a lone surrogate
        R"({"text":"a"} trailing)",
        std::string(600, '[') + std::string(600, ']'),
        manyValues,
    };
    for (const auto& body : bodies) {
        // Caught by hand so that the kind of error can be checked as well as its type. An
        // exception of an unrelated type is not caught here and fails the test.
        try {
            const auto text = SlateRefiner::readReply(body);
            ADD_FAILURE() << "read " << Json(text).dump() << " from " << body.substr(0, 60);
        } catch (const ScrivetError& error) {
            EXPECT_TRUE(error.is<ScrivetError::Decoding>()) << body.substr(0, 60) << ": " << error.text();
        }
    }
    EXPECT_EQ(SlateRefiner::readReply(R"({"text":"\tZoë\u2028","text2":1})"), "\tZoë\u2028");
    // Valid JSON whose text is nothing but Unicode line and paragraph breaks. It was decoded, so
    // it ends as RefineFailed and not as a decoding error.
    EXPECT_THROW(SlateRefiner::readReply(R"({"text":"\u0085\u2029"})"), SlateRefiner::RefineFailed);
}

TEST_F(SlateRefinerTest, CancellingDuringASlowReplyStopsTheCall) {
    ScriptedResponse slow = TestRefineBackend::refined("late");
    slow.headerDelay = std::chrono::milliseconds(5'000);
    refine.script({slow});
    // Declared before the future, whose destructor waits for the call to finish, so the source is
    // still alive while the call uses its token.
    CancelSource cancel;
    auto call = std::async(std::launch::async, [&] {
        return refiner().refine("a", "b", std::nullopt, std::nullopt, cancel.get_token());
    });
    while (refine.calls().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The request has reached the backend by now, so the stop falls into the five-second wait for
    // the reply and not before sending.
    cancel.request_stop();
    // get() rethrows what the call threw on its own thread.
    EXPECT_THROW(call.get(), CancellationError);
    EXPECT_EQ(refine.calls().size(), 1u);
}

} // namespace
} // namespace scrivet
