/*
 * Gathers what a developer mode needs from the running process into one ModeContext, and reads
 * flags and numbers out of its arguments. The readers build on each other: numberAfter takes its
 * text from valueAfter and passes it through positiveNumber, which parses with decimalNumber, so a
 * bad value ends as the caller's fallback and not as an error.
 */
#include "ScrivetMac/App/ModeContext.hpp"

#include "ScrivetCore/Net/HttpClient.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/SecretStore.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace scrivet {

SecretStore ModeContext::secretStore() const { return SecretStore{std::nullopt, environment, workingDirectory}; }

ModeContext ModeContext::process(std::vector<std::string> args, std::ostream& out, std::ostream& err) {
    ModeContext context;
    context.args = std::move(args);
    context.out = &out;
    context.err = &err;
    context.environment = SecretStore::processEnvironment();
    std::error_code error;
    // With an error code given, current_path returns an empty path on failure and does not throw.
    context.workingDirectory = std::filesystem::current_path(error);
    context.makeHttpClient = [] { return makeCurlHttpClient(); };
    context.clock = SystemClock::shared();
    return context;
}

namespace CommandLine {

bool has(const std::vector<std::string>& args, std::string_view flag) {
    return std::ranges::find(args, flag) != args.end();
}

std::optional<std::string> valueAfter(const std::vector<std::string>& args, std::string_view flag) {
    const auto at = std::ranges::find(args, flag);
    // A flag that comes last has no value.
    if (at == args.end() || std::next(at) == args.end()) return std::nullopt;
    return *std::next(at);
}

std::optional<double> decimalNumber(std::string_view text) {
    // from_chars reads the C locale's decimal form only: no leading blank, sign "+" or hex prefix.
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (text.empty() || end != text.data() + text.size()) return std::nullopt;
    // "1e999" is well formed but too large for a double, so it comes back as NaN, while "12x" is
    // no number and gives nullopt.
    if (error == std::errc::result_out_of_range) return std::numeric_limits<double>::quiet_NaN();
    if (error != std::errc()) return std::nullopt;
    return value;
}

std::optional<double> positiveNumber(std::string_view text) {
    const auto value = decimalNumber(text);
    // from_chars also reads "inf" and "nan"; isfinite refuses them together with decimalNumber's
    // NaN.
    if (!value || !std::isfinite(*value) || *value <= 0) return std::nullopt;
    return value;
}

double numberAfter(const std::vector<std::string>& args, std::string_view flag, double fallback) {
    const auto text = valueAfter(args, flag);
    if (!text) return fallback;
    return positiveNumber(*text).value_or(fallback);
}

} // namespace CommandLine
} // namespace scrivet
