/*
 * Checks how replies of the Soniox routing calls are turned into typed outcomes, and what becomes
 * of replies that break the expected form. Tables pair an HTTP status, a body and sometimes a
 * Retry-After header with the value the parser must return, and a loop compares them whole. The
 * parsers run on literal strings with no server, and the reply time is passed in, so results do
 * not depend on the clock. The tests share only that fixed time and can run in any order.
 */
#include "ScrivetCore/Backend/SonioxWire.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace scrivet {
namespace {

using namespace SonioxWire;
// A fixed instant stands for the arrival of the reply. The expected realtime route carries this
// time plus 60 seconds, so equality with the parsed route can be exact.
const Date replyTime = Date{} + std::chrono::seconds(1'800'000'000);

TEST(SonioxWireTest, AdmissionReplies) {
    // Builds the expected value of an accepted realtime reply. The reference "ref-9" and the key
    // "tk" are fixed here, so a body meant to match has to carry exactly those two.
    const auto realtime = [](std::int64_t version, double maxSeconds, SonioxFirstStreamContextMode mode) {
        return AdmissionParse{AdmissionOutcome{
            SonioxAdmission::Soniox{ASRRouteSnapshot::sonioxRealtime(version, "ref-9", replyTime + std::chrono::seconds(60),
                                                                     maxSeconds, mode)},
            "tk"}};
    };
    // Outcomes other than realtime carry no temporary key, hence the nullopt.
    const auto outcome = [](SonioxAdmissionOutcome o) { return AdmissionParse{AdmissionOutcome{std::move(o), std::nullopt}}; };
    struct Case {
        std::int64_t status;
        std::optional<std::string> retryAfter;
        std::string body;
        AdmissionParse expected;
    };
    // The session object is left open on purpose: rows that use this fragment append "}}", which
    // closes first the session and then the whole reply.
    const std::string session = R"("session":{"reference_id":"ref-9","config_version":7,"max_session_duration_seconds":3600)";
    // Numbers may have a fraction, which is cut: 7.9 becomes version 7 and 60.5 becomes 60
    // seconds. A version sent as a string, or one beyond int64 such as 1e300 or
    // 18446744073709551615, makes the reply malformed, while a context_mode of the wrong type only
    // falls back to none. A negative retry_after_ms becomes 0. With 503 and the
    // admission_unavailable error, the header gives the seconds: " 12 " is 12, and a date or a
    // missing header is 2. The status counts too: a "completed" body under 201 is malformed.
    const std::vector<Case> cases = {
        {200, std::nullopt, R"({"route":"soniox_realtime","temp_api_key":"tk",)" + session + "}}",
         realtime(7, 3600, SonioxFirstStreamContextMode::none)},
        {200, std::nullopt, R"({"route":"soniox_realtime","temp_api_key":"tk","session":{"reference_id":"ref-9","config_version":7.9,"max_session_duration_seconds":60.5,"context_mode":"dictionary_terms_v2"}})",
         realtime(7, 60, SonioxFirstStreamContextMode::dictionaryTermsV2)},
        {200, std::nullopt, R"({"route":"soniox_realtime","temp_api_key":"tk","session":{"reference_id":"ref-9","config_version":7,"max_session_duration_seconds":1,"context_mode":5}})",
         realtime(7, 1, SonioxFirstStreamContextMode::none)},
        {200, std::nullopt, R"({"route":"soniox_realtime","temp_api_key":"",)" + session + "}}", Malformed{}},
        {200, std::nullopt, R"({"route":"soniox_realtime","temp_api_key":"tk","session":[]})", Malformed{}},
        {200, std::nullopt, R"({"route":"soniox_realtime","temp_api_key":"tk","session":{"reference_id":"r","config_version":7}})", Malformed{}},
        {200, std::nullopt, R"({"route":"soniox_realtime","temp_api_key":"tk","session":{"reference_id":"r","config_version":"7","max_session_duration_seconds":1}})", Malformed{}},
        {200, std::nullopt, R"({"route":"soniox_realtime","temp_api_key":"tk","session":{"reference_id":"r","config_version":1e300,"max_session_duration_seconds":1}})", Malformed{}},
        {200, std::nullopt, R"({"route":"soniox_realtime","temp_api_key":"tk","session":{"reference_id":"r","config_version":18446744073709551615,"max_session_duration_seconds":1}})", Malformed{}},
        {200, std::nullopt, R"({"route":"groq_batch"})", outcome(SonioxAdmission::GroqBatch{"unspecified"})},
        {200, std::nullopt, R"({"route":"groq_batch","reason":"no_consent"})", outcome(SonioxAdmission::GroqBatch{"no_consent"})},
        {200, std::nullopt, R"({"route":"completed"})", outcome(SonioxAdmission::Completed{})},
        {200, std::nullopt, R"({"route":"retry_later","retry_after_ms":-100})", outcome(SonioxAdmission::RetryLater{0})},
        {200, std::nullopt, R"({"route":"retry_later","retry_after_ms":250})", outcome(SonioxAdmission::RetryLater{250})},
        {200, std::nullopt, R"({"route":"retry_later"})", Malformed{}},
        {200, std::nullopt, R"({"route":"elsewhere"})", Malformed{}},
        {201, std::nullopt, R"({"route":"completed"})", Malformed{}},
        {503, " 12 ", R"({"error":"admission_unavailable"})", outcome(SonioxAdmission::Unavailable{12})},
        {503, "\t-5", R"({"error":"admission_unavailable"})", outcome(SonioxAdmission::Unavailable{0})},
        {503, "Wed, 21 Oct 2015 07:28:00 GMT", R"({"error":"admission_unavailable"})", outcome(SonioxAdmission::Unavailable{2})},
        {503, std::nullopt, R"({"error":"admission_unavailable"})", outcome(SonioxAdmission::Unavailable{2})},
        {503, "+99999999999999999999999", R"({"error":"admission_unavailable"})",
         outcome(SonioxAdmission::Unavailable{std::numeric_limits<std::int64_t>::max()})},
        {503, "12", R"({"error":"other"})", Malformed{}},
        {503, "12", "<html>busy</html>", Malformed{}},
        {403, std::nullopt, R"({"error":"consent_required"})", ConsentBlocked{}},
        {403, std::nullopt, R"({"error":"forbidden"})", Malformed{}},
        {200, std::nullopt, "", Malformed{}},
        {200, std::nullopt, "[]", Malformed{}},
    };
    for (const auto& c : cases) {
        // Status and body are streamed into the message because the table rows have no names of
        // their own.
        EXPECT_EQ(parseAdmissionResponse(c.status, c.retryAfter, c.body, replyTime), c.expected) << c.status << " " << c.body;
    }
}

// Anything that is not an optional sign followed by digits gives the default of 2 seconds.
// Overflow is clamped, not refused: one past the int64 maximum yields the maximum, and a huge
// negative number yields 0. A leading newline is not trimmed, so " \n5" gives 2, although the
// admission table has "\t-5" accepted with its tab.
TEST(SonioxWireTest, RetryAfterReadsSignedDecimalsOnly) {
    struct Case {
        std::optional<std::string> header;
        std::int64_t seconds;
    };
    for (const auto& c : std::vector<Case>{{std::nullopt, 2}, {"", 2}, {"  ", 2}, {"+", 2}, {"3.5", 2}, {"1 2", 2}, {"+7", 7},
                                           {"-0", 0}, {"0", 0}, {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
                                           {"9223372036854775808", std::numeric_limits<std::int64_t>::max()},
                                           {"-99999999999999999999", 0}, {" \n5", 2}}) {
        EXPECT_EQ(retryAfterSeconds(c.header), c.seconds) << c.header.value_or("<none>");
    }
}

TEST(SonioxWireTest, StateEnvelopeAndCompletionEcho) {
    struct Case {
        std::int64_t status;
        std::string body;
        StateResolve expected;
    };
    // A state name need not be known, only non-empty, so "something_new" passes through. The
    // retryable flag with ok false wins over the status and over an error text: the 401 with
    // "expired" is still Retryable. Without it the error word counts only under its own status, so
    // "unauthenticated" means Unauthenticated with 401 but Malformed with 400.
    const std::vector<Case> cases = {
        {200, R"({"ok":true,"state":"groq_fallback_claimed"})", State{"groq_fallback_claimed"}},
        {200, R"({"ok":true,"state":"something_new"})", State{"something_new"}},
        {200, R"({"ok":true,"state":""})", Malformed{}},
        {200, R"({"ok":"true","state":"completed"})", Malformed{}},
        {201, R"({"ok":true,"state":"completed"})", Malformed{}},
        {500, R"({"ok":false,"retryable":true})", Retryable{}},
        {401, R"({"ok":false,"retryable":true})", Retryable{}},
        {401, R"({"error":"unauthenticated"})", Unauthenticated{}},
        {401, R"({"error":"expired","ok":false,"retryable":true})", Retryable{}},
        {400, R"({"error":"invalid_take"})", InvalidTake{}},
        {400, R"({"error":"unauthenticated"})", Malformed{}},
        {200, "not json", Malformed{}},
        {200, "", Malformed{}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseOkStateEnvelope(c.status, c.body), c.expected) << c.status << " " << c.body;
        // The fallback claim shares the envelope, so each row has to give the same result through
        // both parsers.
        EXPECT_EQ(parseClaimFallbackResponse(c.status, c.body), c.expected);
    }
    EXPECT_EQ(parseCompletionEcho(200, R"({"ok":true,"state":"completed","context_classification":"email","raw_fingerprint":"cbf29ce484222325"})"),
              (CompletionEcho{State{"completed"}, "email", "cbf29ce484222325"}));
    // An empty classification or a fingerprint of the wrong type is dropped to nullopt without
    // spoiling the state, as both fields are optional extras.
    EXPECT_EQ(parseCompletionEcho(200, R"({"ok":true,"state":"completed","context_classification":"","raw_fingerprint":5})"),
              (CompletionEcho{State{"completed"}, std::nullopt, std::nullopt}));
    // The extras are kept only beside a state: a retryable reply loses them even though its body
    // holds valid strings.
    EXPECT_EQ(parseCompletionEcho(409, R"({"ok":false,"retryable":true,"context_classification":"email","raw_fingerprint":"ab"})"),
              (CompletionEcho{Retryable{}, std::nullopt, std::nullopt}));
    // A default-made echo counts as malformed, so one that was never filled in cannot pass for a
    // success.
    EXPECT_EQ(CompletionEcho{}.resolve, StateResolve{Malformed{}});

    // Spaces and tabs around the state are trimmed, and a value that is blank after trimming is
    // the same as no value.
    EXPECT_EQ(completionState("completed "), "completed");
    EXPECT_EQ(completionState("\tgroq_fallback_claimed"), "groq_fallback_claimed");
    EXPECT_EQ(completionState("   "), std::nullopt);
    EXPECT_EQ(completionState(std::nullopt), std::nullopt);
}

} // namespace
} // namespace scrivet
