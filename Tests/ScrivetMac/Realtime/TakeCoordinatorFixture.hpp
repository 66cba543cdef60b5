#pragma once
// The take coordinator's test fixture: a test backend, a manual clock, scripted channels and the
// helpers that read what a take left behind.

#include "ScrivetMac/Realtime/MacSonioxTakeCoordinator.hpp"

#include "ScrivetCore/Audio/AudioGate.hpp"
#include "ScrivetCore/Backend/BackendProvider.hpp"
#include "ScrivetCore/Net/HttpClient.hpp"
#include "ScrivetCore/Net/WebSocketClient.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxFingerprint.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxProtocol.hpp"
#include "ScrivetMac/Realtime/URLSessionSonioxChannel.hpp"

#include "ScriptedChannel.hpp"
#include "Support/KitTesting.hpp"
#include "Support/LogLines.hpp"
#include "Support/SpeechAudio.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/TestBackend/TestBackendSoniox.hpp"
#include "Support/TestBackend/TestBackendTranscribeSocket.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdio>

namespace scrivet {
namespace {

using net::ControlSignal;
using net::QAEvent;
using test::SonioxCall;
using test::SonioxCallKind;
using test::SonioxScriptedReply;
using namespace std::chrono_literals;
namespace In = SonioxTransportInputs;
namespace St = SonioxTransportStates;

struct FixedTokens final : TokenProvider {
    std::string accessToken(const CancelToken& = {}) override { return "token-1"; }
    std::string refreshedToken(const CancelToken& = {}) override { return "token-2"; }
};

// The coordinator with its transport and callbacks in reach; most tests read its signals directly.
class Coordinator final : public net::MacSonioxTakeCoordinator {
public:
    using MacSonioxTakeCoordinator::MacSonioxTakeCoordinator;
    std::shared_ptr<MacSonioxStreamTransport> transport() const { return currentTransport(); }
    // The transport's callbacks, called as the transport would.
    using MacSonioxTakeCoordinator::providerError;
    using MacSonioxTakeCoordinator::streamFinishedVerdict;
    using MacSonioxTakeCoordinator::verifiedDeliveryEvidence;
    // A contextual second pass: the accepted text becomes `text` while the floor stays, and the
    // checkpoint names the contextual sidecar.
    bool acceptContextual(const std::string& text) {
        {
            std::lock_guard lock(controlLock_);
            control_.evidence->text = text;
            control_.winnerClassification = "contextual";
        }
        return guardedPersistContextualSidecar(text, MacSonioxCheckpointStore::contextualSidecarName) &&
               persistCheckpoint(SonioxTerminalDisposition::streaming, std::nullopt, true);
    }
};

inline std::string admissionBody(int maxSeconds = 3600) {
    return R"({"route":"soniox_realtime","temp_api_key":"temp-key","session":{"reference_id":"ref-1",)"
           R"("config_version":7,"max_session_duration_seconds":)" +
           std::to_string(maxSeconds) + "}}";
}
inline SonioxScriptedReply state(const std::string& s) {
    return SonioxScriptedReply::json(200, R"({"ok":true,"state":")" + s + R"("})");
}
[[maybe_unused]] const SonioxScriptedReply serverError = SonioxScriptedReply::json(500, R"({"error":"boom"})");
// The service's finished frame for two seconds of speech.
[[maybe_unused]] const std::string finishedFrame =
    R"({"tokens":[{"text":"Añorga","is_final":true,"start_ms":100,"end_ms":900,"confidence":0.9,"language":"de"}],)"
    R"("final_audio_proc_ms":2000,"finished":true})";

// Reads a JSON file with Python's json module and prints the requested keys, one per line.
inline std::string pythonRead(const std::filesystem::path& file, const std::string& expression) {
    const std::string command = "python3 -c \"import json,sys; d=json.load(open(sys.argv[1])); print(" + expression +
                                ")\" '" + file.string() + "' 2>&1";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
        pclose(pipe);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

class TakeCoordinator : public ::testing::Test {
protected:
    void SetUp() override {
        clock.advance(1000s); // ring frames are stamped with positive uptimes
    }
    void TearDown() override {
        for (const auto& c : made) {
            if (auto alive = c.lock()) {
                EXPECT_TRUE(alive->waitForBackgroundWork(10s));
            }
        }
    }

    std::shared_ptr<Coordinator> make(std::function<void(net::MacSonioxTakeCoordinator::Arguments&)> adjust = {}) {
        net::MacSonioxTakeCoordinator::Arguments a;
        a.takeID = "3F2504E0-4F89-11D3-9A0C-03050000000" + std::to_string(made.size());
        a.localDay = "2026-12-14";
        a.provider = control;
        a.languages = {"de"};
        a.platform = "linux";
        a.checkpointDirectory = folder.path() / a.takeID;
        a.releaseOwner = "owner-1";
        a.releaseBarrier = barrier;
        a.clock = &clock;
        a.qaEventSink = [this](const QAEvent& e) {
            std::lock_guard lock(qaMutex);
            qaLines.push_back(e.description());
        };
        a.channelFactory = [this] {
            ++channelsMade;
            auto channel = std::make_shared<test::ScriptedChannel>();
            std::lock_guard lock(channelMutex);
            channels.push_back(channel);
            return channel;
        };
        if (adjust) adjust(a);
        auto c = std::make_shared<Coordinator>(std::move(a));
        made.push_back(c);
        return c;
    }

    std::optional<ControlSignal> nextSignal(Coordinator& c) {
        std::optional<ControlSignal> got;
        test::eventually([&] { return (got = c.signals().next(0)).has_value(); });
        return got;
    }
    std::vector<SonioxCall> callsOf(SonioxCallKind kind) const {
        std::vector<SonioxCall> out;
        for (auto& call : soniox.calls()) {
            if (call.kind == kind) out.push_back(call);
        }
        return out;
    }
    bool waitCalls(SonioxCallKind kind, std::size_t count) {
        return test::eventually([&] { return callsOf(kind).size() >= count; });
    }
    // Lets virtual time pass once a background task sleeps on the clock.
    void advanceWhenSleeping(Duration by) {
        ASSERT_TRUE(clock.waitForSleepers(1));
        clock.advance(by);
    }
    // Admitted (scripted by the caller), opened on a scripted channel, stopped and finished: the take
    // waits for its completion.
    std::shared_ptr<test::ScriptedChannel> finishStream(Coordinator& c) {
        c.begin();
        EXPECT_TRUE(test::eventually([&] { return c.transport() != nullptr && lastChannel()->count("open") == 1; }));
        auto channel = lastChannel();
        channel->emit(SonioxChannelEvent::opened());
        c.recordingStopped(testsupport::speechWAV(2.0));
        EXPECT_TRUE(test::eventually([&] { return channel->count("eos") == 1; }));
        channel->emit(SonioxChannelEvent::message(finishedFrame));
        EXPECT_EQ(nextSignal(c), (ControlSignal{ControlSignal::ReadyForCompletion{}}));
        return channel;
    }
    bool hasQA(const std::string& line) {
        std::lock_guard lock(qaMutex);
        return std::find(qaLines.begin(), qaLines.end(), line) != qaLines.end();
    }

    test::TestEnvironment env; // first: the clock outlives the coordinators, whose tasks end before it
    test::TestBackend server;
    test::TestSonioxBackend soniox{server};
    ManualClock& clock = env.clock();
    // The backend client keeps real time: its calls are bounded by a real deadline.
    SystemClock realClock;
    std::shared_ptr<BackendSonioxControl> control = std::make_shared<BackendSonioxControl>(
        std::make_shared<BackendProvider>(SupabaseConfig{soniox.baseURL(), "anon-key"}, std::make_shared<FixedTokens>(),
                                          makeCurlHttpClient(), realClock));
    std::shared_ptr<SonioxReleaseBarrier> barrier = std::make_shared<SonioxReleaseBarrier>(clock);
    testsupport::TemporaryDirectory folder;
    std::vector<std::weak_ptr<Coordinator>> made;
    // The newest channel made (on the coordinator's background task).
    std::shared_ptr<test::ScriptedChannel> lastChannel() {
        std::lock_guard lock(channelMutex);
        return channels.empty() ? nullptr : channels.back();
    }

    std::atomic<int> channelsMade{0};
    std::mutex channelMutex;
    std::vector<std::shared_ptr<test::ScriptedChannel>> channels;
    std::mutex qaMutex;
    std::vector<std::string> qaLines;
};

} // namespace
} // namespace scrivet
