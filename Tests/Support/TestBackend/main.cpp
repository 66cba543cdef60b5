// scrivet-test-backend: the loopback test backend as a program of its own, so the application can
// be tried end to end without the real services.

#include "Support/TestBackend/TestBackend.hpp"
#include "Support/TestBackend/TestBackendCleanup.hpp"
#include "Support/TestBackend/TestBackendFunctions.hpp"
#include "Support/TestBackend/TestBackendHearing.hpp"
#include "Support/TestBackend/TestBackendHostedStandIn.hpp"
#include "Support/TestBackend/TestBackendLatencyStub.hpp"
#include "Support/TestBackend/TestBackendRefine.hpp"
#include "Support/TestBackend/TestBackendStandIn.hpp"
#include "Support/TestBackend/TestBackendTerms.hpp"
#include "Support/TestBackend/TestBackendTitle.hpp"

#include "Platform/Linux/Speech/PocketsphinxDecoder.hpp"

#include <csignal>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

void installRoutes(scrivet::test::TestBackend& backend) {
    backend.route("GET", "/health", scrivet::test::ScriptedResponse::text(200, "ok"));
}

// Returns the exit status for a bad command line, so that callers can return its result directly.
int usage() {
    std::cerr << "usage: scrivet-test-backend [--port N] [--ca-file PATH] [--stand-in [--hear]] [--latency-stub] [--sample FILE.wav ...]\n"
                 "Serves http, https, ws and wss on 127.0.0.1; --ca-file writes the authority to trust.\n"
                 "The batch API stands in for the real one: a --sample recording is recognized as the\n"
                 "transcript stored beside it (FILE.txt), other audio gets a note that this is a stand-in,\n"
                 "and the chat answer tidies up the user message.\n"
                 "--stand-in plays the whole hosted backend for the tray application: any address signs in\n"
                 "with the code printed here as \"sign-in code for <address>: <code>\", recognition names\n"
                 "the length of the audio, clean-up and note refinement tidy up, a note's title is its\n"
                 "first five words, and the account tables start empty.\n"
                 "--hear makes recognition answer what the on-device English engine hears in the audio,\n"
                 "when its model is installed (SCRIVET_SPEECH_MODEL_DIR or the Debian package's folder).\n"
                 "--latency-stub answers functions/v1/transcribe and functions/v1/enhance with the latency\n"
                 "benchmark's fixed replies, after checking that each request is well formed.\n";
    return 2;
}

} // namespace

// Reads the options, builds the backend, installs the routes in layers, writes the authority and
// then sleeps until a signal arrives. The order matters: signals are blocked before the backend
// exists, later routes go over earlier ones, and the listening line comes last. Exit status is 2
// for a bad command line, 1 when the samples or the authority file fail, and 0 after SIGINT or
// SIGTERM.
int main(int argc, char** argv) {
    scrivet::test::TestBackend::Options options;
    std::string caFile;
    std::vector<std::filesystem::path> samples;
    bool standIn = false;
    bool latencyStub = false;
    bool hear = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // An option that needs a value matches only when another argument follows; as the last
        // argument it falls through to the usage text.
        if (arg == "--port" && i + 1 < argc) {
            const long port = std::strtol(argv[++i], nullptr, 10);
            // Checked while still a long, because the cast to 16 bits would turn 65536 into 0.
            if (port < 0 || port > 65535) return usage();
            options.port = static_cast<std::uint16_t>(port);
        } else if (arg == "--ca-file" && i + 1 < argc) {
            caFile = argv[++i];
        } else if (arg == "--stand-in") {
            standIn = true;
        } else if (arg == "--hear") {
            hear = true;
        } else if (arg == "--latency-stub") {
            latencyStub = true;
        } else if (arg == "--sample" && i + 1 < argc) {
            // Takes one file per option, so several recordings need the option repeated.
            samples.emplace_back(argv[++i]);
        } else {
            return usage();
        }
    }

    // Checked after the loop, so the two options may come in either order.
    if (hear && !standIn) return usage();

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // New threads inherit the mask, so neither signal can end the process through its default
    // action; it stays pending until sigwait takes it.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr); // before the server's thread starts

    using scrivet::test::BatchStandIn::UnknownAudio;
    options.recordRequests = !standIn; // it runs as long as the application: keep nothing per request
    scrivet::test::TestBackend backend(options);
    installRoutes(backend);
    std::unique_ptr<scrivet::test::HostedStandIn> hosted;
    std::unique_ptr<scrivet::test::TestFunctionsBackend> functions;
    std::unique_ptr<scrivet::test::TestCleanupBackend> cleanup;
    std::unique_ptr<scrivet::test::TestTermsBackend> terms;
    std::unique_ptr<scrivet::test::TestRefineBackend> refine;
    std::unique_ptr<scrivet::test::TestTitleBackend> titles;
    // The engine is loaded once, before the backend says it listens; it hears one upload at a time.
    scrivet::test::BatchStandIn::Hearing hearing;
    // When no model loads, hearing stays an empty function and the program goes on after a
    // warning. Otherwise the lambda shares ownership of the engine, which lives as long as any
    // copy of that function.
    if (standIn && hear) {
        const auto folder = scrivet::SpeechModelFiles::folderOfThisProcess();
        std::shared_ptr<scrivet::test::SpeechHearing> engine = scrivet::test::SpeechHearing::load(folder);
        if (engine)
            hearing = [engine](std::string_view audio) { return engine->words(audio); };
        else
            std::cerr << "scrivet-test-backend: no speech model in " << folder.string()
                      << ": recognition names the length of the audio\n";
    }
    if (standIn) {
        // Codes are printed to stderr, which keeps them out of the stdout stream that carries the
        // listening line.
        hosted = std::make_unique<scrivet::test::HostedStandIn>(
            backend,
            [](const std::string& email, const std::string& code) {
                std::cerr << "sign-in code for " << email << ": " << code << std::endl;
            },
            hearing);
    } else {
        functions = std::make_unique<scrivet::test::TestFunctionsBackend>(backend); // functions/v1/transcribe
        cleanup = std::make_unique<scrivet::test::TestCleanupBackend>(backend); // enhance, the edge path, the batch API
        terms = std::make_unique<scrivet::test::TestTermsBackend>(backend);     // functions/v1/propose-terms
        refine = std::make_unique<scrivet::test::TestRefineBackend>(backend);   // functions/v1/refine-note
        titles = std::make_unique<scrivet::test::TestTitleBackend>(backend);    // functions/v1/title-note
    }
    // Has to follow the block above: installed earlier, its fixed replies would be covered by the
    // routes for the same paths.
    if (latencyStub) scrivet::test::installLatencyStub(backend); // over the routes above
    try {
        // The batch API, over the scripted one.
        scrivet::test::BatchStandIn::install(backend, samples, standIn ? UnknownAudio::length : UnknownAudio::note,
                                             hearing);
    } catch (const std::exception& error) {
        // A failure while installing, such as one caused by the given samples, ends the program
        // before it reports that it listens.
        std::cerr << "scrivet-test-backend: " << error.what() << "\n";
        return 1;
    }
    // Written before the listening line, so a script that waits for that line can read the file at
    // once. Binary mode and truncation leave exactly the PEM text, with nothing of a longer
    // earlier file.
    if (!caFile.empty()) {
        std::ofstream out(caFile, std::ios::binary | std::ios::trunc);
        out << backend.certificateAuthorityPem();
        if (!out) {
            std::cerr << "scrivet-test-backend: cannot write " << caFile << "\n";
            return 1;
        }
    }
    // The flush matters when stdout is a pipe or a file: the line would otherwise sit in the
    // buffer while the program waits below.
    std::cout << "scrivet-test-backend listening on " << backend.httpUrl("") << " (http, https, ws, wss)"
              << std::endl;
    int received = 0;
    // The main thread sleeps here while the backend's own thread serves. Which signal came makes
    // no difference; returning normally runs the destructors of the backend and its helpers.
    sigwait(&signals, &received);
    return 0;
}
