/*
 * Pins how a failed ASR request becomes a retry decision and a waiting time. A failure travels as
 * an exception pointer into classify, which weighs its type, its HTTP status, the error code read
 * from a JSON body and a Retry-After value, and answers with a disposition that may carry a delay
 * in seconds. Random input and the current time are passed in as arguments, so each delay can be
 * checked exactly. The remaining tests take the parts one at a time: header parsing, reading the
 * error code, spotting an operation conflict, and the growth and caps of the delays.
 */
#include "ScrivetCore/Model/ASRRetryClassifier.hpp"
#include "ScrivetCore/Support/Concurrency.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace scrivet {
namespace {

using D = ASRRetryDisposition;
using namespace std::chrono_literals;

// A fixed instant keeps the age checks independent of the real clock. It counts 56 years of 365
// days without leap days, which does no harm because the tests only use differences from it.
const Date now = Date{} + std::chrono::hours(24 * 365 * 56);

// make_exception_ptr stores a copy under the static type E, so pass the concrete failure type; a
// reference to a base class would lose the derived part that classify has to recognise.
template <class E>
std::exception_ptr error(E e) {
    return std::make_exception_ptr(std::move(e));
}

TEST(ASRRetryClassifierTest, RetryAfterReadsSecondsAndHttpDates) {
    struct Case {
        std::optional<std::string> value;
        std::optional<double> expected;
    };
    // 2026-01-01T00:00:00Z and a "now" a day and a half before it.
    const Date base = Date{} + std::chrono::seconds(1767225600);
    // Whole seconds are clamped to 1 through 86400, so "0" gives 1 and "100000" gives one day. A
    // negative number is refused instead of clamped, as is one too large for 64 bits. Dates are
    // measured from base: 00:01:30 gives 90, two days ahead is 172800 seconds and is cut to 86400,
    // base itself gives 1, and one second earlier gives nothing.
    const std::vector<Case> cases = {
        {"120", 120},
        {" 0 ", 1},
        {"+30", 30},
        {"100000", 86400},
        {"-0", 1},
        {"000000000000000000000042", 42},
        {"-5", std::nullopt},
        {"abc", std::nullopt},
        {"1.5", std::nullopt},
        {"", std::nullopt},
        {" \r\n", std::nullopt},
        {std::nullopt, std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"Thu, 01 Jan 2026 00:01:30 GMT", 90},
        {"Thu, 01 Jan 2026 00:01:30 UTC", 90},
        {"Thu, 1 Jan 2026 00:01:30 GMT", 90},
        {"Sat, 03 Jan 2026 00:00:00 GMT", 86400},
        {"Wed, 31 Dec 2025 23:59:59 GMT", std::nullopt},
        // Years past what the clock's nanoseconds hold are still dates: far future, or long past.
        {"Thu, 02 Jan 4052 00:01:30 GMT", 86400},
        {"Fri, 31 Dec 9999 23:59:59 GMT", 86400},
        {"Sat, 01 Jan 0000 00:00:00 GMT", std::nullopt},
        {"Thu, 01 Jan 2026 00:00:00 GMT", 1},
        {"Thu, 01 Jan 2026 00:01:30 PST", std::nullopt},
        {"Thursday, 01 Jan 2026 00:01:30 GMT", std::nullopt},
        {"Thu, 32 Jan 2026 00:01:30 GMT", std::nullopt},
        {"Thu, 29 Feb 2026 00:01:30 GMT", std::nullopt},
        {"Thu, 01 Jan 2026 24:00:00 GMT", std::nullopt},
        {"Thu, 01 Jan 2026 00:01:30 GMT x", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ASRRetryClassifier::parseRetryAfter(c.value, base), c.expected) << c.value.value_or("<none>");
}

// Only a JSON object whose "error" member is a string yields a code. Any other shape, and text
// that does not parse, gives nullopt instead of throwing.
TEST(ASRRetryClassifierTest, StructuredErrorCodesAreLowerCasedStrings) {
    EXPECT_EQ(ASRRetryClassifier::structuredErrorCode(R"({"error":"Operation_In_Progress"})"), "operation_in_progress");
    for (std::string body : {R"({"error":5})", R"(["error"])", "not json", "", R"({"code":"x"})"})
        EXPECT_EQ(ASRRetryClassifier::structuredErrorCode(body), std::nullopt) << body;

    // Padded with blanks to exactly the limit the code is read; one byte more and it is not.
    std::string atLimit = R"({"error":"operation_conflict"})";
    // Blanks after the closing brace are still valid JSON, so the padding changes the length and
    // nothing else. The count is worked out before the append, which lands the body exactly on the
    // limit.
    atLimit += std::string(ASRRetryClassifier::maximumStructuredErrorBytes - atLimit.size(), ' ');
    EXPECT_EQ(ASRRetryClassifier::structuredErrorCode(atLimit), "operation_conflict");
    EXPECT_EQ(ASRRetryClassifier::structuredErrorCode(atLimit + " "), std::nullopt);
    // The conflict check obeys the same size limit: status and code would both match here, but the
    // code is never read from an oversized body.
    EXPECT_FALSE(ASRRetryClassifier::isOperationConflict(std::make_exception_ptr(ASRHTTPFailure(422, atLimit + " "))));
}

TEST(ASRRetryClassifierTest, ClassifiesEveryKindOfFailure) {
    // randomUnit stands in for the random draw. The delay without a Retry-After is that unit times
    // one second, so 0.25 is expected back as retry(0.25).
    struct Case {
        std::string what;
        std::exception_ptr failure;
        double randomUnit;
        ASRRetryDisposition expected;
    };
    const std::string inProgress = R"({"error":"OPERATION_IN_PROGRESS"})";
    const std::string expired = R"({"error":"operation_result_expired"})";
    // Status and code must agree: the in-progress body counts with 409 but is an ordinary retry
    // with 503, and 410 needs the expired code. A 401 asks for new authentication whatever its
    // body says. Retry-After replaces the jitter, so 12 wins over 0.5. Units outside 0 to 1 are
    // clamped, and NaN counts as 1, which keeps a bad draw from producing a meaningless delay.
    // Plain http errors follow the same status rules, and a status beyond 32 bits is permanent.
    const std::vector<Case> cases = {
        {"task cancellation", error(CancellationError{}), 0.5, D::cancelled()},
        {"domain cancellation", error(ScrivetError::cancelled()), 0.5, D::cancelled()},
        {"permanent transport", error(ASRPermanentTransportFailure("certificate")), 0.5, D::permanent()},
        {"timeout", error(ScrivetError::timeout()), 0.25, D::retry(0.25)},
        {"network", error(ScrivetError::network("reset")), 0.5, D::retry(0.5)},
        {"409 in progress, any case", error(ASRHTTPFailure(409, inProgress)), 0.5, D::operationInProgress(0.5)},
        {"409 in progress with Retry-After", error(ASRHTTPFailure(409, inProgress, 12)), 0.5, D::operationInProgress(12)},
        {"503 with the in-progress body", error(ASRHTTPFailure(503, inProgress)), 0.5, D::retry(0.5)},
        {"409 without JSON", error(ASRHTTPFailure(409, "conflict")), 0.5, D::permanent()},
        {"410 expired", error(ASRHTTPFailure(410, expired)), 0.5, D::authoritativeResultExpired()},
        {"410 without the code", error(ASRHTTPFailure(410, "{}")), 0.5, D::permanent()},
        {"429 with Retry-After", error(ASRHTTPFailure(429, "", 30)), 0.5, D::retry(30)},
        {"429 without", error(ASRHTTPFailure(429, "")), 0.5, D::retry(0.5)},
        {"429, unit above 1", error(ASRHTTPFailure(429, "")), 7, D::retry(1)},
        {"429, unit NaN", error(ASRHTTPFailure(429, "")), std::nan(""), D::retry(1)},
        {"429, negative unit", error(ASRHTTPFailure(429, "")), -3, D::retry(0)},
        {"401", error(ASRHTTPFailure(401, expired)), 0.5, D::refreshAuthentication()},
        {"plain http 401", error(ScrivetError::http(401, "")), 0.5, D::refreshAuthentication()},
        {"plain http 503", error(ScrivetError::http(503, "")), 0.5, D::retry(0.5)},
        {"plain http 410 expired", error(ScrivetError::http(410, expired)), 0.5, D::authoritativeResultExpired()},
        {"plain http huge status", error(ScrivetError::http(1LL << 40, "")), 0.5, D::permanent()},
        {"invalid audio", error(ScrivetError::invalidAudio("x")), 0.5, D::permanent()},
        {"decoding", error(ScrivetError::decoding("x")), 0.5, D::permanent()},
        {"other exception", error(std::runtime_error("x")), 0.5, D::permanent()},
    };
    for (const auto& c : cases) EXPECT_EQ(ASRRetryClassifier::classify(c.failure, c.randomUnit), c.expected) << c.what;
    for (int status : {400, 403, 404, 413, 422})
        EXPECT_EQ(ASRRetryClassifier::classify(error(ASRHTTPFailure(status, "")), 0.5), D::permanent()) << status;
    // Walks the classifier's own list, so a status added there is checked here without editing the
    // test.
    for (int status : ASRRetryClassifier::retryableStatuses)
        EXPECT_EQ(ASRRetryClassifier::classify(error(ASRHTTPFailure(status, "")), 0.5), D::retry(0.5)) << status;
}

// Three things must hold together: the failure is an ASRHTTPFailure, its status is 422, and its
// body carries the code in any letter case. A plain http error with the same status and body does
// not count.
TEST(ASRRetryClassifierTest, OperationConflictIsOnlyADurable422WithItsCode) {
    EXPECT_TRUE(ASRRetryClassifier::isOperationConflict(error(ASRHTTPFailure(422, R"({"error":"Operation_Conflict"})"))));
    EXPECT_FALSE(ASRRetryClassifier::isOperationConflict(error(ASRHTTPFailure(409, R"({"error":"operation_conflict"})"))));
    EXPECT_FALSE(ASRRetryClassifier::isOperationConflict(error(ScrivetError::http(422, R"({"error":"operation_conflict"})"))));
    EXPECT_FALSE(ASRRetryClassifier::isOperationConflict(error(ASRHTTPFailure(422, "{}"))));
}

TEST(ASRRetryClassifierTest, DelaysGrowExponentiallyUpToTheirCaps) {
    // The delay is the unit times 2^(attempt - 1), at most 5 seconds. Attempt 3 with unit 0.5
    // gives 4 * 0.5 = 2, and attempt 0 is treated like attempt 1.
    EXPECT_EQ(ASRRetryClassifier::foregroundJitter(0, 1), 1);
    EXPECT_EQ(ASRRetryClassifier::foregroundJitter(1, 1), 1);
    EXPECT_EQ(ASRRetryClassifier::foregroundJitter(3, 0.5), 2);
    EXPECT_EQ(ASRRetryClassifier::foregroundJitter(40, 0.99), 0.99 * 5);
    // The ceiling of 1e12 is too high to matter here, so the result of 2^20 shows the limit on the
    // exponent itself.
    EXPECT_EQ(ASRRetryClassifier::fullJitterDelay(1000, 1, 1, 1e12), std::ldexp(1.0, 20)) << "exponent capped at 20";

    const Date created = now - std::chrono::hours(1);
    // Background delays start at 10 seconds and double up to 21600. Attempt 12 gives 10 * 2^11 =
    // 20480; attempt 13 would give 40960 and is capped. Attempt 0 has no delay at all, and a
    // Retry-After of 45 is used as it stands, without jitter.
    EXPECT_EQ(ASRRetryClassifier::backgroundDelay(0, created, now, 1, std::nullopt), std::nullopt);
    EXPECT_EQ(ASRRetryClassifier::backgroundDelay(1, created, now, 1, std::nullopt), 10);
    EXPECT_EQ(ASRRetryClassifier::backgroundDelay(12, created, now, 1, std::nullopt), 20480);
    EXPECT_EQ(ASRRetryClassifier::backgroundDelay(13, created, now, 1, std::nullopt), 21600);
    EXPECT_EQ(ASRRetryClassifier::backgroundDelay(50, created, now, 0.5, std::nullopt), 10800);
    EXPECT_EQ(ASRRetryClassifier::backgroundDelay(7, created, now, 0.5, 45), 45);
    // 2,592,000 seconds are 30 days. At exactly that age retrying ends, even when a Retry-After is
    // present; one second younger still gets the normal first delay.
    const Date thirtyDaysAgo = now - std::chrono::seconds(2'592'000);
    EXPECT_EQ(ASRRetryClassifier::backgroundDelay(1, thirtyDaysAgo, now, 0.5, 45), std::nullopt);
    EXPECT_EQ(ASRRetryClassifier::backgroundDelay(1, thirtyDaysAgo + 1s, now, 1, std::nullopt), 10);
}

} // namespace
} // namespace scrivet
