#pragma once
// The errors of durable backend requests and how a caller should react to a failure: retry after a
// delay, wait for an operation in progress, refresh authentication, give up, or stop on a cancel.

#include "ScrivetCore/Support/Date.hpp"

#include <array>
#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace scrivet {

// A durable request answered with a status outside 2xx (or, for actions, other than 204).
struct ASRHTTPFailure : std::exception {
    int status = 0;
    std::string body;
    std::optional<double> retryAfter; // seconds, from "Retry-After"

    ASRHTTPFailure(int status, std::string body, std::optional<double> retryAfter = std::nullopt);
    bool operator==(const ASRHTTPFailure& other) const {
        return status == other.status && body == other.body && retryAfter == other.retryAfter;
    }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    std::string what_;
};

// A durable request failed in a way no retry can cure (a certificate failure, a wrong identity).
struct ASRPermanentTransportFailure : std::exception {
    std::string message;

    explicit ASRPermanentTransportFailure(std::string message) : message(std::move(message)) {}
    bool operator==(const ASRPermanentTransportFailure& other) const { return message == other.message; }
    const char* what() const noexcept override { return message.c_str(); }
};

struct ASRRetryDisposition {
    struct Retry {
        double after = 0;
        bool operator==(const Retry&) const = default;
    };
    struct OperationInProgress {
        double after = 0;
        bool operator==(const OperationInProgress&) const = default;
    };
    struct RefreshAuthentication {
        bool operator==(const RefreshAuthentication&) const = default;
    };
    struct AuthoritativeResultExpired {
        bool operator==(const AuthoritativeResultExpired&) const = default;
    };
    struct Permanent {
        bool operator==(const Permanent&) const = default;
    };
    struct Cancelled {
        bool operator==(const Cancelled&) const = default;
    };
    std::variant<Retry, OperationInProgress, RefreshAuthentication, AuthoritativeResultExpired, Permanent, Cancelled>
        value;

    static ASRRetryDisposition retry(double after) { return {Retry{after}}; }
    static ASRRetryDisposition operationInProgress(double after) { return {OperationInProgress{after}}; }
    static ASRRetryDisposition refreshAuthentication() { return {RefreshAuthentication{}}; }
    static ASRRetryDisposition authoritativeResultExpired() { return {AuthoritativeResultExpired{}}; }
    static ASRRetryDisposition permanent() { return {Permanent{}}; }
    static ASRRetryDisposition cancelled() { return {Cancelled{}}; }
    bool operator==(const ASRRetryDisposition&) const = default;
};

// Static and pure.
struct ASRRetryClassifier {
    static constexpr std::array<int, 7> retryableStatuses{408, 425, 429, 500, 502, 503, 504};
    static constexpr double maximumBackgroundAge = 2'592'000; // 30 days, in seconds

    static bool isRetryableStatus(int status);
    // Seconds from a "Retry-After" value: a whole number ≥ 0, or an HTTP date not in the past;
    // clamped to [1, 86,400]. Anything else gives nothing.
    static std::optional<double> parseRetryAfter(const std::optional<std::string>& value, Date now);
    // Error bodies that carry a code are small; a longer body is not read for one.
    static constexpr std::size_t maximumStructuredErrorBytes = 65'536;
    // The lower-cased "error" string of a JSON object body of at most maximumStructuredErrorBytes.
    static std::optional<std::string> structuredErrorCode(std::string_view body);
    static ASRRetryDisposition classify(const std::exception_ptr& error, double randomUnit);
    // A 422 durable failure with the code "operation_conflict".
    static bool isOperationConflict(const std::exception_ptr& error);
    static double foregroundJitter(int retryNumber, double randomUnit);
    static double fullJitterDelay(int attempt, double randomUnit, double base, double cap);
    // Nothing when the attempt is below 1 or the take is 30 days old or older.
    static std::optional<double> backgroundDelay(int attempt, Date createdAt, Date now, double randomUnit,
                                                 std::optional<double> authoritativeRetryAfter);
    static double clampedRandomUnit(double randomUnit);
};

} // namespace scrivet
