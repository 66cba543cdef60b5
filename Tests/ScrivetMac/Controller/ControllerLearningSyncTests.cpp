// Teaching from a history edit end to end over the loopback backend: the take controller with the
// account's real sync engine and the backend's term arbiter. The held term waits for the question,
// the arbiter's answer releases it, and the debounced push carries it to the account's table.

#include "ScrivetMac/Controller/DictationController.hpp"
#include "ScrivetMac/Controller/LearningSyncEngine.hpp"

#include "ScrivetCore/Backend/BackendProvider.hpp"
#include "ScrivetCore/Store/SyncEngineTesting.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "Support/TestBackend/TestBackendTerms.hpp"

#include <nlohmann/json.hpp>

namespace scrivet::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Runs a history edit through a controller wired to a device's real sync engine and a loopback
// backend, and checks what reaches the account's table. Construction switches the term proposer
// on, builds the controller, gives it engine, account and proposer factory, then finishes the
// initial pull. The test teaches one correction, waits for the log line that marks the arbiter's
// answer, checks the question and the released entry, and lets the push debounce pass on the
// manual clock. Server, clock and folder come from the base fixture and are shared by device,
// proposer and backend.
class ControllerLearningSyncTest : public SyncEngineFixture {
protected:
    ControllerLearningSyncTest() {
        // The negotiation state is static, so it outlives a single provider; resetting it keeps an
        // earlier test's result from deciding how this one talks to the backend.
        BackendProvider::resetLearningContractNegotiation();
        Log::addSink(logSink);
        Settings settings = device.store->settings.value();
        settings.aiTermProposer = true;
        device.store->settings.set(settings);
        controller = DictationController::make({.mainQueue = &device.mainQueue,
                                                .clock = &clock,
                                                .store = device.store.get(),
                                                .sessions = device.manager,
                                                .notifications = &device.notifications});
        controller->setSyncEngine(learningSync); // held weakly, as the application holds it
        controller->setCorrectionLearningAccount(device.tokens->ownerID(), device.tokens->sessionGenerationID());
        controller->setMakeProposer([this](const std::shared_ptr<OwnerBoundTokenProvider>& lease) {
            return std::make_shared<BackendProvider>(server.config(), lease, server.http, clock);
        });
        // The initial pull runs to its end before the request record is cleared, so the later wait
        // for a POST to the dictionary table can't be met by start-up traffic.
        device.engine->startInitialPull();
        device.settle();
        server.backend.clearRequests();
    }
    ~ControllerLearningSyncTest() override {
        // Shutting down first and then settling lets work still queued on the device run out while
        // the store, the engine and the log sink exist.
        controller->shutdown();
        device.settle();
        Log::removeSink(logSink);
    }
    std::vector<Json> dictionaryRows() const { return server.rest.rows("dictionary_entries", SyncTestBackend::userId); }
    bool answered() const {
        for (const auto& line : logSink->messages("learning"))
            if (line.starts_with("proposer: held=")) return true;
        return false;
    }

    SyncDevice device{server, clock, folder.path() / "device"};
    TestTermsBackend terms{server.backend};
    std::shared_ptr<MemoryLogSink> logSink = std::make_shared<MemoryLogSink>();
    // Built from `device.engine`, so it must be declared after `device`: members are initialised
    // in declaration order. This shared pointer is also what keeps the adapter alive for the
    // controller.
    std::shared_ptr<LearningSyncEngine> learningSync = makeLearningSyncEngine(device.engine);
    std::shared_ptr<DictationController> controller;
};

TEST_F(ControllerLearningSyncTest, ATaughtCorrectionIsAskedAboutThenPushedToTheAccount) {
    const std::string inserted = "Then ask kubernetis about the rollout.";
    const std::string corrected = "Then ask Kubernetes about the rollout.";
    ASSERT_EQ(controller->teach(inserted, corrected), std::vector<std::string>{"Kubernetes"});
    EXPECT_FALSE(device.store->dictionary.value()[EntryID::forTerm("Kubernetes")]) << "held for the arbiter";

    // The log line is the signal that arbitration is over; the request count and the released
    // entry are read after it, not while the question may still be on its way.
    waitFor(device, [&] { return answered(); });
    const auto questions = terms.calls();
    ASSERT_EQ(questions.size(), 1u);
    const Json question = Json::parse(questions[0].body);
    EXPECT_EQ(question.value("inserted", ""), inserted);
    EXPECT_EQ(question.value("final", ""), corrected);
    EXPECT_EQ(questions[0].header("Authorization"), "Bearer " + device.manager->current()->accessToken);
    ASSERT_TRUE(device.store->dictionary.value()[EntryID::forTerm("Kubernetes")]) << "no verdict releases it";

    device.advance(1s); // the dictionary push's debounce
    waitFor(device, [&] { return server.count("POST", "/rest/v1/dictionary_entries") > 0; });
    device.settle();
    bool pushed = false;
    for (const auto& row : dictionaryRows()) pushed |= row.value("canonical", "") == "Kubernetes";
    EXPECT_TRUE(pushed) << Json(dictionaryRows()).dump();
}

} // namespace
} // namespace scrivet::test
