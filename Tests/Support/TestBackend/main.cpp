// scrivet-test-backend: the loopback test backend as a program of its own, so the application can
// be tried end to end without the real services.

#include "Support/TestBackend/TestBackend.hpp"
#include "Support/TestBackend/TestBackendCleanup.hpp"
#include "Support/TestBackend/TestBackendFunctions.hpp"
#include "Support/TestBackend/TestBackendStandIn.hpp"
#include "Support/TestBackend/TestBackendTerms.hpp"

#include <csignal>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

void installRoutes(scrivet::test::TestBackend& backend) {
    backend.route("GET", "/health", scrivet::test::ScriptedResponse::text(200, "ok"));
}

int usage() {
    std::cerr << "usage: scrivet-test-backend [--port N] [--ca-file PATH] [--sample FILE.wav ...]\n"
                 "Serves http, https, ws and wss on 127.0.0.1; --ca-file writes the authority to trust.\n"
                 "The batch API stands in for the real one: a --sample recording is recognized as the\n"
                 "transcript stored beside it (FILE.txt), other audio gets a note that this is a stand-in,\n"
                 "and the chat answer tidies up the user message.\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    scrivet::test::TestBackend::Options options;
    std::string caFile;
    std::vector<std::filesystem::path> samples;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            const long port = std::strtol(argv[++i], nullptr, 10);
            if (port < 0 || port > 65535) return usage();
            options.port = static_cast<std::uint16_t>(port);
        } else if (arg == "--ca-file" && i + 1 < argc) {
            caFile = argv[++i];
        } else if (arg == "--sample" && i + 1 < argc) {
            samples.emplace_back(argv[++i]);
        } else {
            return usage();
        }
    }

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr); // before the server's thread starts

    scrivet::test::TestBackend backend(options);
    installRoutes(backend);
    scrivet::test::TestFunctionsBackend functions(backend); // functions/v1/transcribe
    scrivet::test::TestCleanupBackend cleanup(backend);     // enhance, the edge path, the batch API
    scrivet::test::TestTermsBackend terms(backend);         // functions/v1/propose-terms
    try {
        scrivet::test::BatchStandIn::install(backend, samples); // the batch API, over the scripted one
    } catch (const std::exception& error) {
        std::cerr << "scrivet-test-backend: " << error.what() << "\n";
        return 1;
    }
    if (!caFile.empty()) {
        std::ofstream out(caFile, std::ios::binary | std::ios::trunc);
        out << backend.certificateAuthorityPem();
        if (!out) {
            std::cerr << "scrivet-test-backend: cannot write " << caFile << "\n";
            return 1;
        }
    }
    std::cout << "scrivet-test-backend listening on " << backend.httpUrl("") << " (http, https, ws, wss)"
              << std::endl;
    int received = 0;
    sigwait(&signals, &received);
    return 0;
}
