#pragma once
// How the developer modes say what went wrong: one plain sentence on standard error after the mode's
// error prefix ("error: ", "backend error: ", ...), and a usage line after a refused command line.

#include "ScrivetMac/DevModes/CanonicalWAVCheck.hpp"
#include "ScrivetMac/DevModes/ModeContext.hpp"

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace scrivet::ModeErrors {

// A failure as a sentence: "GROQ_API_KEY is not set ...", "the service answered with HTTP status
// 401: bad key", "the service did not answer in time", or the message of any other exception.
std::string sentence(const std::exception_ptr& error);

// Writes "<prefix>error: <sentence of error>" and returns `status`.
int fail(const ModeContext& context, std::string_view prefix, const std::exception_ptr& error, int status);
// The command-line check every mode with an operand makes before it reads a file or the
// environment: the usage line alone when nothing follows `flag`; else `readOptions` runs, and a
// CommandLine::UsageError it throws is refused: "<prefix>error: <what is wrong>", then the usage
// line. Nothing when both pass.
std::optional<int> refuseCommandLine(const ModeContext& context, std::string_view flag, std::string_view prefix,
                                     std::string_view usageArguments, const std::function<void()>& readOptions);
// Writes "<prefix>error: <refusal>" and its hint line, if any; returns `status`.
int refuseFile(const ModeContext& context, std::string_view prefix, const CanonicalWAVCheck::Refusal& refusal, int status);

} // namespace scrivet::ModeErrors
