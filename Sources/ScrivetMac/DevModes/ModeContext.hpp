#pragma once
// What a developer mode is given: its command line, its output streams and the outside world it
// reaches (environment, working folder, HTTP client, clock), so that tests can hand it their own.
// Also the command-line reading shared by every mode: flags, operands and numbers.

#include "ScrivetCore/Support/Clock.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

class AudioHardware;
class HttpClient;
class InsertDesktop;
struct SecretStore;

// The exit statuses of the developer modes.
namespace ExitStatus {
inline constexpr int success = 0;
inline constexpr int failure = 1;
inline constexpr int usage = 2;
inline constexpr int environment = 3;
inline constexpr int captureFailed = 4;
inline constexpr int recordFailed = 5;
} // namespace ExitStatus

struct ModeContext {
    // The process arguments without the program name.
    std::vector<std::string> args;
    // The name the program was run as (the base name of argv[0]): what usage lines call it.
    std::string program = "scrivet";
    std::ostream* out = nullptr; // results
    std::ostream* err = nullptr; // usage texts, error lines, notes
    std::map<std::string, std::string> environment;
    // Where a ".env" file is looked for, walking up.
    std::filesystem::path workingDirectory;
    // The HTTP client of the remote modes; made when a mode first needs one.
    std::function<std::shared_ptr<HttpClient>()> makeHttpClient;
    // Required; outlives the run. A process context points it at the clock it owns (`ownedClock`); a
    // test, at one the test owns.
    Clock* clock = nullptr;
    std::unique_ptr<Clock> ownedClock;
    // The audio hardware of the device list and the record mode; made when a mode first needs it.
    std::function<std::shared_ptr<AudioHardware>()> makeAudioHardware;
    // The desktop the insert mode types into; throws, saying why, when there is none.
    std::function<std::unique_ptr<InsertDesktop>()> makeInsertDesktop;
    // The pause of a mode that paces its work (the chunked replay at real time); the clock's sleep
    // when empty.
    std::function<void(std::chrono::nanoseconds)> sleep;

    // The secret store of every mode that needs a secret: the environment first, then a ".env" file
    // found upward from the working folder.
    SecretStore secretStore() const;

    // "usage: <program> <arguments>".
    std::string usage(std::string_view arguments) const;

    // The context of this process: its environment, working folder, the libcurl client, a system
    // clock of its own, the sound server's hardware and the X11 desktop.
    static ModeContext process(std::vector<std::string> args, std::ostream& out, std::ostream& err,
                               std::string program = "scrivet");
};

// The base name of argv[0]; "scrivet" when there is none.
std::string programName(const char* argv0);

namespace CommandLine {

// A command line that a mode refuses before doing any work: what is wrong, in a sentence.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Some argument equals `flag` exactly.
bool has(const std::vector<std::string>& args, std::string_view flag);
// The argument after the first occurrence of `flag`, taken literally (even when it begins with
// "--"); nothing when the flag is absent or last.
std::optional<std::string> valueAfter(const std::vector<std::string>& args, std::string_view flag);
// A decimal number as the C locale writes it, the whole text consumed, no leading blank: also a
// negative one, "nan", "inf", and NaN for one beyond the range of a double ("1e999"). Nothing for
// text that is no number ("abc", " 5", "5s", "+5", "0x10", "2,5").
std::optional<double> decimalNumber(std::string_view text);
// A decimalNumber that is finite and above zero: durations and chunk lengths. Nothing for anything
// else ("abc", " 5", "5s", "nan", "1e999", "-2", "0", "0x10").
std::optional<double> positiveNumber(std::string_view text);
// positiveNumber of the value after `flag`, else `fallback`.
double numberAfter(const std::vector<std::string>& args, std::string_view flag, double fallback);

// `args` without the first `flag` and the operand after it, so that an operand that looks like an
// option ("--enhance --mode") is not read as one.
std::vector<std::string> withoutOperand(const std::vector<std::string>& args, std::string_view flag);
// The value after the first `flag`; nothing when the flag is absent. Throws UsageError when it is
// the last argument.
std::optional<std::string> optionValue(const std::vector<std::string>& args, std::string_view flag);
// optionValue that must be one of `allowed` (exactly, case-sensitive); `fallback` when absent.
// Throws UsageError naming the allowed values otherwise.
std::string choice(const std::vector<std::string>& args, std::string_view flag,
                   const std::vector<std::string_view>& allowed, std::string_view fallback);
// optionValue read as a positiveNumber (seconds); `fallback` when absent. Throws UsageError for
// anything else ("abc", " 5", "0", "-2", "nan", "inf").
double seconds(const std::vector<std::string>& args, std::string_view flag, double fallback);

} // namespace CommandLine
} // namespace scrivet
