/*
 * Runs one making of the cut language model in a process of its own, with both ends of the
 * exchange here. The parent's side turns the making into command-line arguments, starts the
 * program, waits under a deadline and a stop token, and turns the way the child ended into a plain
 * return or an exception. The child's side reads the same arguments by position, ties its life to
 * the parent's, makes the file and answers with an exit status. The waiting call learns only that
 * status, so the reason for a failed making is in the child's log.
 */
#include "Platform/Linux/Speech/LanguageModelChild.hpp"

#include "ScrivetCore/Support/ChildProcess.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/RequiredDependency.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>

namespace scrivet {

namespace {

const Log childLog("com.scrivet.mac", "speech");

// The making's arguments, in this order, after the command.
constexpr std::size_t makingArguments = 7;

// How the child ended in words, or nothing when it made the file.
std::optional<std::string> failureOf(const ChildOutcome& outcome) {
    if (const auto* exited = outcome.as<ChildOutcome::Exited>()) {
        if (exited->code == 0) return std::nullopt;
        return "the language model's child ended with status " + std::to_string(exited->code);
    }
    if (const auto* signalled = outcome.as<ChildOutcome::Signalled>()) {
        // The name comes without its prefix, "KILL" for 9, and is null for a number that has none,
        // which is then written as digits.
        const char* name = ::sigabbrev_np(signalled->signal);
        return "the language model's child was killed by signal " +
               (name ? "SIG" + std::string(name) : std::to_string(signalled->signal));
    }
    if (const auto* unwaited = outcome.as<ChildOutcome::Unwaited>()) return "the language model's child " + unwaited->error;
    return "the language model's child's end could not be read";
}

// Takes the text only when the whole of it is a number that fits: "600000" gives 600000, while an
// empty text, "12x", a leading blank or a value too large gives nothing. A minus sign is refused
// for the unsigned types.
template <typename Number>
std::optional<Number> numberIn(const std::string& text) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

} // namespace

LanguageModelChild::LanguageModelChild(Options options) : options_(std::move(options)) {
    requiredClock(options_.clock, "LanguageModelChild");
    if (options_.command.empty()) throw std::invalid_argument("LanguageModelChild needs a command");
}

std::vector<std::string> LanguageModelChild::commandOfThisProgram() {
    return {"/proc/self/exe", languageModelChildArgument};
}

void LanguageModelChild::operator()(const LanguageModelMaking& making) const {
    checkCancellation(options_.stop);
    // Standard input and output from and to nothing, standard error shared (its log).
    ChildSpawn spawn{.arguments = options_.command};
    // The child reads these by position, so their order, makingArguments and the indices in
    // runLanguageModelChild change together. The process id at the end lets the child see whether
    // its parent is still there.
    for (auto argument : {making.folder.string(), std::to_string(making.ngrams), making.languageModel.string(),
                          std::to_string(making.vocabulary), making.binary.string(), making.scratch.string(),
                          std::to_string(::getpid())})
        spawn.arguments.push_back(std::move(argument));

    ChildProcess child(spawn);
    const auto pid = child.pid();
    if (!pid)
        throw std::runtime_error("the language model's child could not be started: " +
                                 child.wait().as<ChildOutcome::NotStarted>()->error);
    // The timeout runs from the start, before anyone is told of the child.
    const auto deadline = ChildDeadline::after(*options_.clock, options_.timeout);
    if (options_.started) options_.started(*pid);
    childLog.info("event=speech_language_model_child_started " + Log::kv("pid", static_cast<std::int64_t>(*pid)));
    const auto outcome = child.wait(deadline, options_.stop);
    // Stopped and TimedOut are handled before failureOf, which has no words for them and would say
    // that the end could not be read.
    if (outcome.as<ChildOutcome::Stopped>()) throw CancellationError{};
    if (outcome.as<ChildOutcome::TimedOut>())
        throw std::runtime_error("the language model's child was killed after running " +
                                 std::to_string(std::chrono::duration_cast<std::chrono::seconds>(options_.timeout).count()) +
                                 " s");
    if (const auto failure = failureOf(outcome)) throw std::runtime_error(*failure);
}

int runLanguageModelChild(std::span<const std::string> arguments) {
    if (arguments.size() != makingArguments) {
        childLog.error("event=speech_language_model_child_refused " + Log::kv("arguments", static_cast<std::int64_t>(arguments.size())));
        return 2;
    }
    const auto ngrams = numberIn<std::size_t>(arguments[1]);
    const auto vocabulary = numberIn<std::size_t>(arguments[3]);
    const auto parent = numberIn<pid_t>(arguments[6]);
    if (!ngrams || !vocabulary || !parent) {
        childLog.error("event=speech_language_model_child_refused reason=numbers");
        return 2;
    }
    // Started as /proc/self/exe it would show as "exe" in process lists.
    ::prctl(PR_SET_NAME, "scrivet-lm-cut");
    // Killed when the thread that waits for it ends (its process has ended, or is ending): nobody
    // would check what it writes.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal is sent for a parent that ends from now on; one that ended before the call
    // above sends none. The child then has another parent, so the ids differ and it leaves before
    // making anything.
    if (::getppid() != *parent) return 1;
    try {
        makeCutDownLanguageModelFile({.languageModel = arguments[2],
                                      .vocabulary = *vocabulary,
                                      .folder = arguments[0],
                                      .ngrams = *ngrams,
                                      .binary = arguments[4],
                                      .scratch = arguments[5]});
        return 0;
    } catch (...) {
        childLog.error("event=speech_language_model_child_failed " +
                       Log::kv("reason", Log::describe(std::current_exception())));
        return 1;
    }
}

} // namespace scrivet
