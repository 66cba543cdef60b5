#pragma once
// The hosted backend as the standalone test backend's stand-in mode plays it, so that the tray
// application can be signed in and used without the real services. Any well-formed address signs in
// by e-mail code: each code request makes a fresh random 6-digit code, told to a sink (the program
// prints it), and the same address is always the same user. Recognition ("functions/v1/transcribe")
// answers a sentence naming the length of the uploaded WAV or FLAC audio (or, given a hearing, the
// words heard in it), and 400 for anything else;
// clean-up (enhance and the edge host) answers a deterministic tidy-up of the raw transcript. The
// account tables start empty and take the application's reads and writes, with the clip bucket, the
// realtime channel and the remote procedures (the profile rebuilt from the facts, TestBackendFacts.hpp),
// but for a small set of remembered facts a new account finds; the routing hint keeps every take on the
// batch routes.
// Note refinement ("functions/v1/refine-note") answers the same tidy-up of the text whatever it asks
// for, and note titles ("functions/v1/title-note") the text's first five words; both refuse a request
// without a valid access token with 401. The vocabulary coaching's procedures
// (TestBackendVocabulary.hpp) give each new account a small seeded set of suggestions, words and
// reviews at its first insights refresh.

#include "Support/TestBackend/TestBackend.hpp"
#include "Support/TestBackend/TestBackendAuth.hpp"
#include "Support/TestBackend/TestBackendFacts.hpp"
#include "Support/TestBackend/TestBackendFunctions.hpp"
#include "Support/TestBackend/TestBackendRealtime.hpp"
#include "Support/TestBackend/TestBackendRest.hpp"
#include "Support/TestBackend/TestBackendStandIn.hpp"
#include "Support/TestBackend/TestBackendStorage.hpp"
#include "Support/TestBackend/TestBackendTerms.hpp"
#include "Support/TestBackend/TestBackendVocabulary.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace scrivet::test {

// Every account table the application reads or writes, with the column that keys its rows.
const std::map<std::string, std::string>& accountTableKeys();

// Thread safety: as the backend's parts: any method from any thread while the backend serves.
class HostedStandIn {
public:
    using CodeSink = std::function<void(const std::string& email, const std::string& code)>;

    // Installs the stand-in's routes on `backend`, which must outlive it. With `hear`, recognition
    // answers the words it hears in the audio when there are any (BatchStandIn::lengthAnswer).
    HostedStandIn(TestBackend& backend, CodeSink onCode, BatchStandIn::Hearing hear = {});

    // The base URL of the application's backend configuration.
    std::string baseURL() const;
    // The code last issued to `email` and not used yet.
    std::optional<std::string> pendingCode(std::string_view email) const;
    // The account tables, for a test that puts rows in or reads them.
    TestRestBackend& rest() { return rest_; }

private:
    TestAuthBackend auth_;
    TestRestBackend rest_;
    TestStorageBackend storage_;
    TestRealtimeBackend realtime_;
    TestFunctionsBackend functions_;
    TestTermsBackend terms_;
    TestVocabularyBackend vocabulary_;
    TestFactsBackend facts_;
};

} // namespace scrivet::test
