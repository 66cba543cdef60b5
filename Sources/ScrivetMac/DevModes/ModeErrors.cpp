/*
 * Turns exceptions and refused input into text on the context's error stream and returns the exit
 * status for the mode to pass on. `fail` rethrows the stored exception to find its type, a
 * ScrivetError goes through a visitor, and `line` writes the sentence behind the prefix.
 * `refuseCommandLine` and `refuseFile` write through `line` too; a mode may go on when
 * `refuseCommandLine` returns nothing.
 */
#include "ScrivetMac/DevModes/ModeErrors.hpp"

#include "ScrivetCore/Support/Json.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <nlohmann/json.hpp>

#include <ostream>

namespace scrivet::ModeErrors {
namespace {

constexpr std::size_t longestBody = 300; // characters of a reply body shown in a sentence

// What a reply body says: the message field of a JSON error body ("error_description", "message",
// "msg", "error" or "error.message"), else the body itself, trimmed and cut short.
std::string bodyText(std::string_view body) {
    // With exceptions turned off, a body that is not JSON gives a discarded value, which is no
    // object, so it drops through to the plain-text part.
    const Json json = Json::parse(body, nullptr, false);
    if (json.is_object()) {
        // The order decides when several fields are strings: {"error": "denied", "message": "bad
        // key"} gives "bad key". A field found here is returned whole, without the trimming and
        // the length limit below.
        for (const char* key : {"error_description", "message", "msg", "error"})
            if (const auto it = json.find(key); it != json.end() && it->is_string()) return it->get<std::string>();
        // Reached when none of the keys holds a string: {"error": {"message": "bad key"}} gives
        // "bad key".
        if (const auto it = json.find("error"); it != json.end() && it->is_object())
            if (const auto message = it->find("message"); message != it->end() && message->is_string())
                return message->get<std::string>();
    }
    const std::string text = Text::trimmed(body);
    // Counted in graphemes, not bytes: 300 pass whole, 301 are cut to 300 and an ellipsis.
    if (Text::graphemeCount(text) <= longestBody) return text;
    return Text::graphemePrefix(text, longestBody) + "…";
}

std::string sentence(const ScrivetError& error) {
    struct Visitor {
        std::string operator()(const ScrivetError::Http& http) const {
            std::string text = "the service answered with HTTP status " + std::to_string(http.status);
            // A body can be any bytes, so one that is not valid UTF-8 is left out; like an empty
            // body, it leaves the status alone, as in "the service answered with HTTP status 502".
            const std::string said = Text::isValidUTF8(http.body) ? bodyText(http.body) : std::string();
            return said.empty() ? text : text + ": " + said;
        }
        std::string operator()(const ScrivetError::Decoding& decoding) const {
            return "the service's answer could not be read: " + decoding.message;
        }
        std::string operator()(const ScrivetError::Network& network) const {
            return "the service could not be reached: " + network.message;
        }
        std::string operator()(const ScrivetError::InvalidAudio& audio) const {
            return "the audio was refused: " + audio.message;
        }
        std::string operator()(const ScrivetError::MissingAPIKey&) const {
            return "GROQ_API_KEY is not set (neither in the environment nor in a .env file in this folder or above)";
        }
        std::string operator()(const ScrivetError::Timeout&) const { return "the service did not answer in time"; }
        std::string operator()(const ScrivetError::Cancelled&) const { return "the run was cancelled"; }
    };
    return std::visit(Visitor{}, error.value());
}

int line(const ModeContext& context, std::string_view prefix, std::string_view text, int status) {
    *context.err << prefix << "error: " << text << '\n';
    return status;
}

} // namespace

std::string sentence(const std::exception_ptr& error) {
    try {
        // The pointer must hold an exception: rethrowing a null one is undefined. ScrivetError is
        // tried first, so that it gets the visitor's sentence and not a bare what().
        std::rethrow_exception(error);
    } catch (const ScrivetError& failure) {
        return sentence(failure);
    } catch (const std::exception& failure) {
        return failure.what();
    } catch (...) {
        // Not one of ours: said as such, since there is nothing more to tell.
        return "an unknown failure";
    }
}

int fail(const ModeContext& context, std::string_view prefix, const std::exception_ptr& error, int status) {
    return line(context, prefix, sentence(error), status);
}

std::optional<int> refuseCommandLine(const ModeContext& context, std::string_view flag, std::string_view prefix,
                                     std::string_view usageArguments, const std::function<void()>& readOptions) {
    if (!CommandLine::valueAfter(context.args, flag)) {
        *context.err << context.usage(usageArguments) << '\n';
        return ExitStatus::usage;
    }
    // Just UsageError is handled: anything else that `readOptions` throws passes through to the
    // caller.
    try {
        readOptions();
    } catch (const CommandLine::UsageError& error) {
        line(context, prefix, error.what(), ExitStatus::usage);
        *context.err << context.usage(usageArguments) << '\n';
        return ExitStatus::usage;
    }
    return std::nullopt;
}

int refuseFile(const ModeContext& context, std::string_view prefix, const CanonicalWAVCheck::Refusal& refusal, int status) {
    line(context, prefix, refusal.message, status);
    // The hint stands on its own line without the prefix, so the error line stays one sentence.
    if (refusal.hint) *context.err << *refusal.hint << '\n';
    return status;
}

} // namespace scrivet::ModeErrors
