#pragma once
// The cut language model made in a short-lived child process: making it holds about 200 MB in many
// small pieces, which a long-lived process keeps fragmented after it lets them go; a child's memory
// all goes when it exits.
//
// The child is a program started as a ChildProcess (posix_spawn, never fork: the app has threads)
// whose command line holds the making (see runLanguageModelChild); the app's is the app itself, through
// /proc/self/exe: the program that runs, whatever it was started as or wherever it is installed, with
// the same making code, and no second program to find or install. Its main hands a first argument
// `languageModelChildArgument` to runLanguageModelChild before anything else starts.
//
// Thread safety: a LanguageModelChild is called on one thread at a time (the decoder's load thread),
// which it blocks until the child has ended and been reaped; its stop token and its clock's timer wake
// it from any thread.

#include "Platform/Linux/Speech/LanguageModelCache.hpp"

#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Concurrency.hpp"

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace scrivet {

// The hidden first argument of a program that makes the cut file as a child.
inline constexpr const char* languageModelChildArgument = "--make-language-model";

class LanguageModelChild {
public:
    struct Options {
        // The program and its first arguments; the making's follow them.
        std::vector<std::string> command;
        Clock* clock = nullptr; // required; outlives the child
        // A child still running after this long is killed: making the model takes a few seconds of
        // one core (half a minute in a sanitizer build).
        Duration timeout = std::chrono::minutes(3);
        // Asked when the owner shuts down: the child is killed and CancellationError thrown.
        CancelToken stop;
        // Told the child's process id once it runs (tests).
        std::function<void(pid_t)> started;
    };

    explicit LanguageModelChild(Options options);

    // The command that runs this program itself as the child.
    static std::vector<std::string> commandOfThisProgram();

    // Makes the file in a child and waits for it to end (a LanguageModelMaker). Throws
    // std::runtime_error saying why when the child cannot start, ends with another status than 0, is
    // killed by a signal or runs past the timeout; CancellationError when stopped. A child that is
    // killed is reaped before this returns; the caller removes the temporaries.
    void operator()(const LanguageModelMaking& making) const;

private:
    Options options_;
};

// The child's side: `arguments` are those after languageModelChildArgument. Makes the file with
// makeCutDownLanguageModelFile and returns the process's exit status: 0 when made, 1 when the making
// failed (logged), 2 for arguments that are not a making's. It is killed if the thread that started
// it ends first.
int runLanguageModelChild(std::span<const std::string> arguments);

} // namespace scrivet
