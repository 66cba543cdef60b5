// Live partials over a scripted recognizer: what is fed, where results go, and a platform without one.
#include "ScrivetMac/Audio/PartialsRecognizer.hpp"

#include <gtest/gtest.h>

#include <mutex>

namespace scrivet {
namespace {

// Drives PartialsRecognizer against a scripted speech service that records what it is asked
// instead of recognizing anything. Starting a take fetches a recognizer, which hands out a request
// for the audio and a task that carries the result handler. The script keeps these in lists that
// grow together, so index 0 is the first take and index 1 the second. Tests read the request's
// audio and flags afterwards, and play the recognizer's part by calling a stored handler with a
// text or an error.
struct ScriptedRequest final : SpeechRecognitionRequest {
    std::vector<float> audio;
    bool ended = false;
    void append(std::span<const float> samples) override { audio.insert(audio.end(), samples.begin(), samples.end()); }
    void endAudio() override { ended = true; }
};
struct ScriptedTask final : SpeechRecognitionTask {
    bool cancelled = false;
    void cancel() override { cancelled = true; }
};

struct ScriptedRecognition final : SpeechRecognition {
    bool hasRecognizer = true;
    bool available = true;
    bool onDevice = true;
    SpeechAuthorization status = SpeechAuthorization::authorized;
    // What the recognizer was asked for, per task, and the handlers to answer through.
    std::vector<std::shared_ptr<ScriptedRequest>> requests;
    std::vector<std::shared_ptr<ScriptedTask>> tasks;
    std::vector<SpeechRecognizer::ResultHandler> handlers;
    std::vector<bool> requiredOnDevice;

    // Reads the flags through the owner at the moment of each call, so a test can change them
    // after the recognizer was handed out. The owner has to outlive it.
    struct Recognizer final : SpeechRecognizer {
        ScriptedRecognition* owner;
        explicit Recognizer(ScriptedRecognition* o) : owner(o) {}
        bool isAvailable() const override { return owner->available; }
        bool supportsOnDeviceRecognition() const override { return owner->onDevice; }
        std::shared_ptr<SpeechRecognitionRequest> makeRequest(bool partial, bool requiresOnDevice) override {
            EXPECT_TRUE(partial);
            owner->requiredOnDevice.push_back(requiresOnDevice);
            owner->requests.push_back(std::make_shared<ScriptedRequest>());
            return owner->requests.back();
        }
        std::shared_ptr<SpeechRecognitionTask> recognitionTask(std::shared_ptr<SpeechRecognitionRequest>,
                                                               ResultHandler handler) override {
            // The handler is stored and not called: results arrive only when a test invokes it,
            // even after a later take has started.
            owner->handlers.push_back(std::move(handler));
            owner->tasks.push_back(std::make_shared<ScriptedTask>());
            return owner->tasks.back();
        }
    };
    std::unique_ptr<SpeechRecognizer> recognizer(const std::string& locale) override {
        EXPECT_EQ(locale, "en-US");
        return hasRecognizer ? std::make_unique<Recognizer>(this) : nullptr;
    }
    // Answers before returning, so a test can check the outcome on the next line without waiting.
    void requestAuthorization(std::function<void(SpeechAuthorization)> done) override { done(status); }
};

TEST(PartialsRecognizerTest, WithoutAUsableRecognizerNothingRunsAndStopIsHarmless) {
    // The first pass has no recognizer at all, the second has one that reports itself unavailable.
    // Both must end with no request made, and the second stop must be as harmless as the first.
    for (const bool hasRecognizer : {false, true}) {
        ScriptedRecognition recognition;
        recognition.hasRecognizer = hasRecognizer;
        recognition.available = false;
        auto partials = PartialsRecognizer::make(recognition);
        partials->start();
        const std::vector<float> samples(320, 0.5f);
        partials->append(samples);
        partials->stop();
        partials->stop();
        EXPECT_TRUE(recognition.requests.empty());
    }
}

TEST(PartialsRecognizerTest, FeedsTheRunningRequestAndDropsAudioAfterStop) {
    ScriptedRecognition recognition;
    recognition.onDevice = false;
    auto partials = PartialsRecognizer::make(recognition);
    partials->start();
    ASSERT_EQ(recognition.requests.size(), 1u);
    // The recognizer says it can't work on the device, so the request must not demand it;
    // demanding it here would ask for something the recognizer doesn't offer.
    EXPECT_EQ(recognition.requiredOnDevice, std::vector<bool>{false});
    partials->append(std::vector<float>{0.1f, 0.2f});
    partials->append({});
    partials->stop();
    // Arrives after the stop, so 0.3 must be absent below: the request holds exactly 0.1 and 0.2,
    // and the empty append added nothing.
    partials->append(std::vector<float>{0.3f});
    EXPECT_EQ(recognition.requests[0]->audio, (std::vector<float>{0.1f, 0.2f}));
    EXPECT_TRUE(recognition.requests[0]->ended);
    EXPECT_TRUE(recognition.tasks[0]->cancelled);
}

TEST(PartialsRecognizerTest, ResultsGoToTheCurrentOnPartialAndTheLiveTextOfTheirOwnTake) {
    ScriptedRecognition recognition;
    auto partials = PartialsRecognizer::make(recognition);
    std::vector<std::string> partialTexts, firstTake, secondTake;
    partials->onPartial = [&](const std::string& t) { partialTexts.push_back(t); };
    partials->onLiveText = [&](const std::string& t) { firstTake.push_back(t); };
    partials->start();
    // Replaced between the two starts to show that a take keeps the live text callback that was
    // set when it started. A late result of the first take would otherwise land in the second
    // take's text.
    partials->onLiveText = [&](const std::string& t) { secondTake.push_back(t); };
    partials->start();
    recognition.handlers[0]("hello", std::nullopt);
    // An error without a text reaches neither callback, which is why no list below has an extra
    // entry.
    recognition.handlers[0](std::nullopt, "an error");
    recognition.handlers[1]("world", std::nullopt);
    EXPECT_EQ(partialTexts, (std::vector<std::string>{"hello", "world"}));
    EXPECT_EQ(firstTake, std::vector<std::string>{"hello"});
    EXPECT_EQ(secondTake, std::vector<std::string>{"world"});
}

TEST(PartialsRecognizerTest, PermissionIsGrantedOnlyForTheAuthorisedStatus) {
    using S = SpeechAuthorization;
    for (const auto& [status, granted] :
         std::vector<std::pair<S, bool>>{{S::authorized, true}, {S::denied, false}, {S::restricted, false}, {S::notDetermined, false}}) {
        ScriptedRecognition recognition;
        recognition.status = status;
        // Starts empty, so a callback that never runs fails the comparison even for the statuses
        // that expect false.
        std::optional<bool> answer;
        PartialsRecognizer::requestPermission(recognition, [&](bool g) { answer = g; });
        EXPECT_EQ(answer, granted);
    }
}

} // namespace
} // namespace scrivet
