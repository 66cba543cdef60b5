#pragma once
// How the developer modes say what went wrong: one plain sentence on standard error after the mode's
// error prefix ("error: ", "backend error: ", ...), and a usage line after a refused command line.

#include "ScrivetMac/App/CanonicalWAVCheck.hpp"
#include "ScrivetMac/App/ModeContext.hpp"

#include <exception>
#include <string>
#include <string_view>

namespace scrivet::ModeErrors {

// A failure as a sentence: "GROQ_API_KEY is not set ...", "the service answered with HTTP status
// 401: bad key", "the service did not answer in time", or the message of any other exception.
std::string sentence(const std::exception_ptr& error);

// Writes "<prefix>error: <sentence of error>" and returns `status`.
int fail(const ModeContext& context, std::string_view prefix, const std::exception_ptr& error, int status);
// Writes "<prefix>error: <problem>", then the mode's usage line; returns ExitStatus::usage.
int refuseUsage(const ModeContext& context, std::string_view prefix, std::string_view problem,
                std::string_view usageArguments);
// Writes "<prefix>error: <refusal>" and its hint line, if any; returns `status`.
int refuseFile(const ModeContext& context, std::string_view prefix, const CanonicalWAVCheck::Refusal& refusal, int status);

} // namespace scrivet::ModeErrors
