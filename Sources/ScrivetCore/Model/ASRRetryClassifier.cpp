/*
 * Decides how to react to a failed durable request and how long to wait before the next try.
 * classify rethrows the stored exception to learn its type and sends HTTP failures through
 * statusRules, which picks a reaction from the status and, for 409 and 410, the error code in the
 * body. A delay named by the server wins over the random one; parseRetryAfter turns such a header
 * value into seconds. The foreground and background delays both come from fullJitterDelay. Nothing
 * here keeps state: the current time and the random unit are passed in, so equal inputs give equal
 * answers.
 */
#include "ScrivetCore/Model/ASRRetryClassifier.hpp"

#include "ScrivetCore/Support/Concurrency.hpp"
#include "ScrivetCore/Support/Json.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>

namespace scrivet {
namespace {

constexpr double maximumRetryAfter = 86'400;

// The lower bound turns a server's "0" into a wait of one second.
double clampRetryAfter(double seconds) { return std::clamp(seconds, 1.0, maximumRetryAfter); }

// Reads at most maxCount digits and leaves a longer run for the next step to reject: "123" with a
// maximum of 2 gives 12, and the literal expected next then meets "3". The small maximum also
// keeps value from overflowing. The position moves even when too few digits are found, so the
// caller must give up on false.
bool readDigits(std::string_view text, std::size_t& at, std::size_t minCount, std::size_t maxCount, int& value) {
    std::size_t count = 0;
    value = 0;
    while (at < text.size() && count < maxCount && text[at] >= '0' && text[at] <= '9') {
        value = value * 10 + (text[at] - '0');
        ++at;
        ++count;
    }
    return count >= minCount;
}

// The position must not lie past the end, or substr throws. The parser below keeps to this, since
// it moves only over characters it has matched.
bool readLiteral(std::string_view text, std::size_t& at, std::string_view literal) {
    if (text.substr(at, literal.size()) != literal) return false;
    at += literal.size();
    return true;
}

// "Sun, 06 Nov 1994 08:49:37 GMT" (the zone GMT or UTC); the weekday must be a name but is not
// checked against the date.
// In whole seconds: a date of any four-digit year fits, where the clock's nanoseconds would
// overflow past the year 2262.
std::optional<std::chrono::sys_seconds> parseHttpDate(std::string_view text) {
    static constexpr std::array<std::string_view, 7> weekdays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<std::string_view, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::size_t at = 0;
    if (std::find(weekdays.begin(), weekdays.end(), text.substr(0, 3)) == weekdays.end()) return std::nullopt;
    at = 3;
    if (!readLiteral(text, at, ", ")) return std::nullopt;
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    if (!readDigits(text, at, 1, 2, day) || !readLiteral(text, at, " ")) return std::nullopt;
    auto month = std::find(months.begin(), months.end(), text.substr(at, 3));
    if (month == months.end()) return std::nullopt;
    at += 3;
    if (!readLiteral(text, at, " ") || !readDigits(text, at, 4, 4, year) || !readLiteral(text, at, " ")) return std::nullopt;
    if (!readDigits(text, at, 2, 2, hour) || !readLiteral(text, at, ":") || !readDigits(text, at, 2, 2, minute) ||
        !readLiteral(text, at, ":") || !readDigits(text, at, 2, 2, second) || !readLiteral(text, at, " "))
        return std::nullopt;
    const std::string_view zone = text.substr(at);
    if (zone != "GMT" && zone != "UTC") return std::nullopt;

    const int monthIndex = static_cast<int>(month - months.begin());
    const bool leap = year % 400 == 0 || (year % 4 == 0 && year % 100 != 0);
    static constexpr std::array<int, 12> lengths{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int length = monthIndex == 1 && leap ? 29 : lengths[static_cast<std::size_t>(monthIndex)];
    // Checked before the conversion, because sys_days is only exact for a real calendar day.
    // February 29 passes in 2000 but not in 1900, and a leap second written as 60 is refused.
    if (day < 1 || day > length || hour > 23 || minute > 59 || second > 59) return std::nullopt;

    const std::chrono::year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(monthIndex + 1)),
                                          std::chrono::day(static_cast<unsigned>(day))};
    const std::chrono::sys_days days{ymd};
    return std::chrono::sys_seconds(days) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
           std::chrono::seconds(second);
}

// Each path returns a value, which is why classify dereferences the result unchecked. A 409 or 410
// without its expected code falls through to the last two rules and ends as permanent, as neither
// status is in the retryable list. Without a server delay, the random unit itself is the wait,
// between 0 and 1 second.
std::optional<ASRRetryDisposition> statusRules(int status, std::string_view body, std::optional<double> retryAfter,
                                               double u) {
    if (status == 401) return ASRRetryDisposition::refreshAuthentication();
    if (status == 409 && ASRRetryClassifier::structuredErrorCode(body) == "operation_in_progress")
        return ASRRetryDisposition::operationInProgress(retryAfter.value_or(u));
    if (status == 410 && ASRRetryClassifier::structuredErrorCode(body) == "operation_result_expired")
        return ASRRetryDisposition::authoritativeResultExpired();
    if (ASRRetryClassifier::isRetryableStatus(status)) return ASRRetryDisposition::retry(retryAfter.value_or(u));
    return ASRRetryDisposition::permanent();
}

} // namespace

// The message is stored because what() hands out a pointer into it and may not throw. It carries
// the status but not the body.
ASRHTTPFailure::ASRHTTPFailure(int status, std::string body, std::optional<double> retryAfter)
    : status(status), body(std::move(body)), retryAfter(retryAfter),
      what_("durable request failed with HTTP status " + std::to_string(status)) {}

bool ASRRetryClassifier::isRetryableStatus(int status) {
    return std::find(retryableStatuses.begin(), retryableStatuses.end(), status) != retryableStatuses.end();
}

// Keeps a bad random value from producing a negative or NaN delay; the result lies in [0, 1] with
// both ends possible.
double ASRRetryClassifier::clampedRandomUnit(double randomUnit) {
    if (randomUnit >= 0 && randomUnit < 1) return randomUnit;
    if (randomUnit < 0) return 0;
    return 1; // 1 and above, and NaN
}

std::optional<double> ASRRetryClassifier::parseRetryAfter(const std::optional<std::string>& value, Date now) {
    if (!value) return std::nullopt;
    const std::string_view text = Text::trimmedView(*value);
    if (text.empty()) return std::nullopt;
    // A negative number is not taken here; it goes on to the date parser, which refuses it for
    // lack of a weekday name.
    if (auto seconds = Text::decimalInteger(text); seconds && *seconds >= 0)
        return clampRetryAfter(static_cast<double>(*seconds));
    auto date = parseHttpDate(text);
    if (!date) return std::nullopt;
    // Each side becomes a double before the subtraction, so the whole-second date is never
    // converted to the clock's finer unit, where a far year would overflow. A date 0.4 seconds
    // ahead gives 1, and one two days ahead gives 86,400.
    const double d = std::chrono::duration<double>(date->time_since_epoch()).count() -
                     std::chrono::duration<double>(now.time_since_epoch()).count();
    if (d < 0) return std::nullopt;
    return clampRetryAfter(d);
}

std::optional<std::string> ASRRetryClassifier::structuredErrorCode(std::string_view body) {
    // Parsing a long body (a whole transcript, a proxy's page) to look for a code costs memory and
    // time for nothing; the body is classified by its status alone.
    if (body.size() > maximumStructuredErrorBytes) return std::nullopt;
    try {
        const Json document = parseJson(body);
        if (!document.is_object()) return std::nullopt;
        auto it = document.find("error");
        if (it == document.end() || !it->is_string()) return std::nullopt;
        // Lower-casing lets callers compare with lower-case codes whatever case the server used.
        return Text::lowercased(it->get<std::string>());
    } catch (const ScrivetError&) {
        return std::nullopt;
    }
}

// The pointer must hold an exception, as std::rethrow_exception does not accept a null one. Types
// without a handler of their own end as permanent, so an unknown failure is not retried.
ASRRetryDisposition ASRRetryClassifier::classify(const std::exception_ptr& error, double randomUnit) {
    const double u = clampedRandomUnit(randomUnit);
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return ASRRetryDisposition::cancelled();
    } catch (const ASRPermanentTransportFailure&) {
        return ASRRetryDisposition::permanent();
    } catch (const ASRHTTPFailure& failure) {
        return *statusRules(failure.status, failure.body, failure.retryAfter, u);
    } catch (const ScrivetError& scrivetError) {
        if (scrivetError.is<ScrivetError::Cancelled>()) return ASRRetryDisposition::cancelled();
        if (scrivetError.is<ScrivetError::Timeout>()) return ASRRetryDisposition::retry(u);
        if (scrivetError.is<ScrivetError::Network>()) return ASRRetryDisposition::retry(u);
        if (const auto* http = scrivetError.as<ScrivetError::Http>()) {
            // A status that does not fit an int becomes 0, which matches no rule and so gives
            // permanent. This error type passes on no server delay, so a retry waits for the
            // random unit.
            const int status = http->status > std::numeric_limits<int>::max() || http->status < 0
                                   ? 0
                                   : static_cast<int>(http->status);
            return *statusRules(status, http->body, std::nullopt, u);
        }
        return ASRRetryDisposition::permanent();
    } catch (...) {
        return ASRRetryDisposition::permanent();
    }
}

// classify reports this failure as plain permanent, so a caller that must tell a conflict apart
// has to ask here. Only ASRHTTPFailure counts; a ScrivetError with status 422 gives false.
bool ASRRetryClassifier::isOperationConflict(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ASRHTTPFailure& failure) {
        return failure.status == 422 && structuredErrorCode(failure.body) == "operation_conflict";
    } catch (...) {
        return false;
    }
}

// The ceiling doubles with each attempt up to cap, and the random unit picks a point below it.
// Attempt 4 with base 10, cap 21,600 and unit 0.5 gives min(10 * 8, 21,600) * 0.5 = 40 seconds.
// Attempts below 1 count as the first.
double ASRRetryClassifier::fullJitterDelay(int attempt, double randomUnit, double base, double cap) {
    const int exponent = std::min(std::max(attempt - 1, 0), 20);
    return clampedRandomUnit(randomUnit) * std::min(base * std::ldexp(1.0, exponent), cap);
}

// The ceilings are 1, 2 and 4 seconds for the first three retries, then 5.
double ASRRetryClassifier::foregroundJitter(int retryNumber, double randomUnit) {
    return fullJitterDelay(retryNumber, randomUnit, 1.0, 5.0);
}

std::optional<double> ASRRetryClassifier::backgroundDelay(int attempt, Date createdAt, Date now, double randomUnit,
                                                          std::optional<double> authoritativeRetryAfter) {
    if (attempt < 1) return std::nullopt;
    const double age = std::chrono::duration<double>(now - createdAt).count();
    if (!(age < maximumBackgroundAge)) return std::nullopt;
    // The server's delay is used only once the attempt and age checks have passed, and it is
    // returned as given, with no jitter or cap.
    if (authoritativeRetryAfter) return *authoritativeRetryAfter;
    // The ceiling starts at 10 seconds and reaches the six-hour cap at attempt 13, where 10 *
    // 4,096 exceeds 21,600.
    return fullJitterDelay(attempt, randomUnit, 10, 21'600);
}

} // namespace scrivet
