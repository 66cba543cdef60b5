/*
 * Builds the context of the real process and reads command lines. `process` fills in environment,
 * folder, clock and factories; the factories run when a mode calls them, so a mode that needs no
 * audio or desktop opens neither. The readers come in two layers: `valueAfter`, `decimalNumber`
 * and `positiveNumber` answer with nothing for what they cannot use, while `optionValue`, `choice`
 * and `seconds` throw UsageError when a flag is there but its value is missing or not acceptable.
 */
#include "ScrivetMac/DevModes/ModeContext.hpp"

#include "Platform/Linux/Audio/PulseAudioHardware.hpp"
#include "ScrivetMac/DevModes/LinuxInsertDesktop.hpp"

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

std::string ModeContext::usage(std::string_view arguments) const {
    return "usage: " + program + " " + std::string(arguments);
}

ModeContext ModeContext::process(std::vector<std::string> args, std::ostream& out, std::ostream& err,
                                 std::string program) {
    ModeContext context;
    context.args = std::move(args);
    context.program = std::move(program);
    context.out = &out;
    context.err = &err;
    context.environment = SecretStore::processEnvironment();
    std::error_code error;
    // The error_code overload does not throw: when the current folder cannot be read, the path is
    // left empty.
    context.workingDirectory = std::filesystem::current_path(error);
    context.makeHttpClient = [] { return makeCurlHttpClient(); };
    context.ownedClock = std::make_unique<SystemClock>();
    // Points at the clock on the heap, not at the unique_ptr, so this pointer and the copies in
    // the lambdas below stay valid when the context is moved. They must not be used once the
    // owning context is gone.
    context.clock = context.ownedClock.get();
    context.makeAudioHardware = [clock = context.clock] { return std::make_shared<PulseAudioHardware>(*clock); };
    context.makeInsertDesktop = [clock = context.clock] { return makeLinuxInsertDesktop(*clock); };
    return context;
}

std::string programName(const char* argv0) {
    // A null argv0 and a path that ends in a slash both give an empty name, hence the fallback
    // below.
    std::string name = argv0 ? std::filesystem::path(argv0).filename().string() : std::string();
    return name.empty() ? std::string("scrivet") : name;
}

namespace CommandLine {

bool has(const std::vector<std::string>& args, std::string_view flag) {
    return std::ranges::find(args, flag) != args.end();
}

std::optional<std::string> valueAfter(const std::vector<std::string>& args, std::string_view flag) {
    const auto at = std::ranges::find(args, flag);
    if (at == args.end() || std::next(at) == args.end()) return std::nullopt;
    return *std::next(at);
}

std::optional<double> decimalNumber(std::string_view text) {
    // from_chars reads the C locale's decimal form only: no leading blank, sign "+" or hex prefix.
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    // Comes before the range check: from_chars sets `end` behind the number even when it is out of
    // range, so "1e999x" is refused here while "1e999" goes on to become NaN.
    if (text.empty() || end != text.data() + text.size()) return std::nullopt;
    if (error == std::errc::result_out_of_range) return std::numeric_limits<double>::quiet_NaN();
    if (error != std::errc()) return std::nullopt;
    return value;
}

std::optional<double> positiveNumber(std::string_view text) {
    const auto value = decimalNumber(text);
    // NaN <= 0 is false, so it is isfinite that keeps out "nan" and the NaN standing for "1e999".
    if (!value || !std::isfinite(*value) || *value <= 0) return std::nullopt;
    return value;
}

double numberAfter(const std::vector<std::string>& args, std::string_view flag, double fallback) {
    const auto text = valueAfter(args, flag);
    if (!text) return fallback;
    // An unusable value is not reported: with a fallback of 5, "abc" after the flag reads as 5,
    // where `seconds` would throw.
    return positiveNumber(*text).value_or(fallback);
}

std::vector<std::string> withoutOperand(const std::vector<std::string>& args, std::string_view flag) {
    std::vector<std::string> rest = args;
    const auto at = std::ranges::find(rest, flag);
    // Erases one argument when the flag is last, else two: {"a", "--x", "v", "b"} without "--x"
    // becomes {"a", "b"}, and {"a", "--x"} becomes {"a"}.
    if (at != rest.end()) rest.erase(at, std::next(at) == rest.end() ? std::next(at) : std::next(at, 2));
    return rest;
}

std::optional<std::string> optionValue(const std::vector<std::string>& args, std::string_view flag) {
    if (!has(args, flag)) return std::nullopt;
    auto value = valueAfter(args, flag);
    if (!value) throw UsageError(std::string(flag) + " needs a value");
    return value;
}

std::string choice(const std::vector<std::string>& args, std::string_view flag,
                   const std::vector<std::string_view>& allowed, std::string_view fallback) {
    // The fallback is returned as given, without being looked up in `allowed`.
    if (!has(args, flag)) return std::string(fallback);
    const auto value = valueAfter(args, flag);
    if (value && std::ranges::find(allowed, *value) != allowed.end()) return *value;
    std::string names;
    for (const auto name : allowed) names += (names.empty() ? "" : ", ") + std::string(name);
    if (!value) throw UsageError(std::string(flag) + " needs a value: one of " + names);
    throw UsageError(std::string(flag) + " " + *value + " is not one of " + names);
}

double seconds(const std::vector<std::string>& args, std::string_view flag, double fallback) {
    const auto value = optionValue(args, flag);
    if (!value) return fallback;
    if (const auto number = positiveNumber(*value)) return *number;
    throw UsageError(std::string(flag) + " " + *value + " is not a number of seconds above 0");
}

} // namespace CommandLine
} // namespace scrivet
