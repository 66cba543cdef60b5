#pragma once
// The developer mode "--record [seconds]": records the default input for the given time with a fresh
// capture engine, runs the recording through the take pipeline against the batch speech and chat API
// and prints the requested duration, the recording's size and loudest sample, and the texts, as one
// JSON object.

#include "ScrivetMac/DevModes/ModeContext.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

namespace RecordRunner {

inline constexpr double defaultSeconds = 6;
// The longest recording whose 16-bit WAV data a WAV header can describe (about 37 hours).
inline constexpr double maximumSeconds = 134'217;
inline constexpr std::string_view usageArguments = "--record [seconds]";
inline constexpr std::string_view userAgent = "Scrivet/0.1 (linux-record)";

// The number after "--record" when it is finite and above 0; otherwise 6. Throws
// CommandLine::UsageError for a number longer than maximumSeconds.
double duration(const std::vector<std::string>& args);

// A duration as the progress line writes it: the shortest decimal that reads back as the same number,
// a whole number with ".0" ("6.0", "2.5", "1e-05").
std::string secondsText(double seconds);

// What one recording gave.
struct Outcome {
    double seconds = 0;         // requested, not measured
    float peak = 0;             // the largest absolute sample the capture delivered
    std::size_t capturedBytes = 0; // the WAV data, its 44-byte header included
    std::string raw;
    std::string cleaned;
};
// The result object: pretty-printed with sorted keys, without the final line feed.
std::string resultText(const Outcome& outcome);

// Runs the mode and returns the process's exit status: 0; 2 for a duration too long; 3 when the
// microphone is refused; 4 when the capture cannot start; 5 for no key or a failed pipeline.
int run(const ModeContext& context);

} // namespace RecordRunner
} // namespace scrivet
