#pragma once
// Scripted providers for the take pipeline's tests: a recognizer answering per operation kind and a
// clean-up service answering per request, both recording what they were given and able to fail,
// hold until cancelled, or report a cancellation.

#include "ScrivetCore/Model/EnhancementProvider.hpp"
#include "ScrivetCore/Model/TranscriptionProvider.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace scrivet::test {

// One answer of a fake provider.
struct ASRReply {
    std::optional<Transcription> transcription;
    std::exception_ptr error;
    bool hold = false; // answers nothing until the call is cancelled

    static ASRReply text(std::string text, std::string language = "en") {
        Transcription t;
        t.text = std::move(text);
        t.language = std::move(language);
        return {t, nullptr, false};
    }
    static ASRReply of(Transcription t) { return {std::move(t), nullptr, false}; }
    template <class E> static ASRReply failure(E error) { return {std::nullopt, std::make_exception_ptr(error), false}; }
    static ASRReply held() { return {std::nullopt, nullptr, true}; }
};

// Keyed by operation kind; a call without a kind (a take that is not durable) uses the key "*".
// Each key answers its queued replies in turn and repeats the last one.
class ScriptedTranscriber final : public DurableTranscriptionReplayProvider {
public:
    void script(const std::string& kind, std::vector<ASRReply> replies) {
        std::lock_guard lock(mutex_);
        scripts_[kind] = std::deque<ASRReply>(replies.begin(), replies.end());
    }

    Transcription transcribe(std::string_view, const TranscriptionOptions& options, CancelToken token) override {
        ASRReply reply;
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(options);
            const std::string key = options.operationKind.value_or("*");
            auto it = scripts_.find(key);
            if (it == scripts_.end()) throw ScrivetError::invalidAudio("unscripted " + key); // permanent: never retried
            reply = it->second.front();
            if (it->second.size() > 1) it->second.pop_front();
        }
        return answer(reply, token);
    }

    Transcription replayDurableTranscription(const DurableASRReplayArtifacts& artifacts, const ASRTakeRequestContext&,
                                             CancelToken token) override {
        ASRReply reply;
        {
            std::lock_guard lock(mutex_);
            replays_.push_back(artifacts.request.operationKind);
            auto it = scripts_.find("replay:" + artifacts.request.operationKind);
            if (it == scripts_.end()) throw ScrivetError::invalidAudio("unscripted replay");
            reply = it->second.front();
        }
        return answer(reply, token);
    }

    std::vector<TranscriptionOptions> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<std::string> kinds() const {
        std::vector<std::string> out;
        for (const auto& call : calls()) out.push_back(call.operationKind.value_or("*"));
        return out;
    }
    std::vector<std::string> replays() const {
        std::lock_guard lock(mutex_);
        return replays_;
    }
    // Waits (bounded) until a call is held.
    bool waitUntilHeld() {
        std::unique_lock lock(mutex_);
        return held_.wait_for(lock, std::chrono::seconds(10), [&] { return holding_ > 0; });
    }

private:
    Transcription answer(const ASRReply& reply, const CancelToken& token) {
        if (reply.hold) {
            std::unique_lock lock(mutex_);
            ++holding_;
            held_.notify_all();
            std::condition_variable_any wake;
            wake.wait(lock, token, [] { return false; });
            throw CancellationError{};
        }
        if (reply.error) std::rethrow_exception(reply.error);
        return *reply.transcription;
    }

    mutable std::mutex mutex_;
    std::condition_variable held_;
    int holding_ = 0;
    std::map<std::string, std::deque<ASRReply>> scripts_;
    std::vector<TranscriptionOptions> calls_;
    std::vector<std::string> replays_;
};

// What the fake clean-up service answers to one request.
struct EnhancerReply {
    std::vector<EnhancementEvent> events;
    std::exception_ptr error;  // ends the stream after the events
    bool hold = false;         // after the events, answers nothing until the reader stops
};

// Answers every request with the same reply and records the requests.
class ScriptedEnhancer final : public EnhancementProvider {
public:
    explicit ScriptedEnhancer(EnhancerReply reply = {}) : reply_(std::move(reply)) {}

    void setReply(EnhancerReply reply) {
        std::lock_guard lock(mutex_);
        reply_ = std::move(reply);
    }

    AsyncStream<EnhancementEvent> enhance(const EnhancementRequest& request) override {
        EnhancerReply reply;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
            reply = reply_;
        }
        return AsyncStream<EnhancementEvent>::produce(
            [this, reply](const AsyncStream<EnhancementEvent>::Continuation& continuation, CancelToken token) {
                for (const auto& event : reply.events) continuation.yield(event);
                if (reply.hold) {
                    std::unique_lock lock(mutex_);
                    ++holding_;
                    held_.notify_all();
                    std::condition_variable_any wake;
                    wake.wait(lock, token, [] { return false; });
                    ++cancelled_;
                    throw CancellationError{};
                }
                if (reply.error) std::rethrow_exception(reply.error);
            });
    }

    std::vector<EnhancementRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    bool waitUntilHeld() {
        std::unique_lock lock(mutex_);
        return held_.wait_for(lock, std::chrono::seconds(10), [&] { return holding_ > 0; });
    }
    int cancelledStreams() const {
        std::lock_guard lock(mutex_);
        return cancelled_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable held_;
    int holding_ = 0;
    int cancelled_ = 0;
    EnhancerReply reply_;
    std::vector<EnhancementRequest> requests_;
};

inline EnhancerReply cleanupAnswer(std::vector<std::string> fragments, std::optional<EnhancementUsage> usage = {}) {
    EnhancerReply reply;
    for (auto& f : fragments) reply.events.push_back(EnhancementEvent::content(std::move(f)));
    if (usage) reply.events.push_back(EnhancementEvent::done(*usage));
    return reply;
}

} // namespace scrivet::test

#include "ScrivetCore/Audio/WAVEncoder.hpp"
#include "ScrivetCore/Dictionary/UserDictionary.hpp"
#include "ScrivetCore/Pipeline/DictationPipeline.hpp"

#include <cmath>

namespace scrivet::test {

inline DictionaryEntry manualEntry(std::string canonical) {
    return DictionaryEntry({.canonical = std::move(canonical), .provenance = EntryProvenance::manual});
}

// Zylo, Acme, Kubernetes and one enrolled address.
inline UserDictionary sampleDictionary() {
    return UserDictionary({manualEntry("Zylo"), manualEntry("Acme"), manualEntry("Kubernetes"),
                           manualEntry("jane.doe@example.com")});
}

// One second of canonical WAV: a loud tone (speech to the gate), or silence.
inline std::string toneWAV(float amplitude = 0.3f, std::size_t samples = 16000) {
    std::vector<float> pcm(samples);
    for (std::size_t i = 0; i < samples; ++i) pcm[i] = amplitude * float(std::sin(double(i) * 2.0 * 3.14159265 * 220.0 / 16000.0));
    return WAVEncoder::encode(pcm, 16000, 1.0f);
}

// "w1 w2 … wn" with real words.
inline std::string wordsText(std::size_t n, std::string_view word = "word") {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        if (i) out += ' ';
        out += word;
    }
    return out;
}

// A durable context without an outbox: every pass carries its operation kind.
inline ASRTakeRequestContext durableContext(std::optional<DurableASRPartialCheckpoint> checkpoint = std::nullopt) {
    ASRTakeRequestContext::Options options;
    options.durabilityEnabled = true;
    if (checkpoint)
        options.partialCheckpointSource = std::make_shared<FixedDurableASRPartialCheckpointSource>(std::move(checkpoint));
    return ASRTakeRequestContext("take-1", "2026-12-12", options);
}

struct Drained {
    std::vector<PipelineEvent> events;
    std::exception_ptr error;

    // The event kinds, by name, for grammar assertions.
    std::vector<std::string> names() const {
        static const char* const labels[] = {"partial",   "finalTranscript", "cleanedDelta",    "completed",
                                             "failed",    "offlineFallback", "cleaningStarted", "noSpeech"};
        std::vector<std::string> out;
        for (const auto& e : events) out.push_back(labels[e.value.index()]);
        return out;
    }
    const DictationResult& result() const { return events.back().as<PipelineEvent::Completed>()->result; }
};

inline Drained drain(AsyncStream<PipelineEvent> stream) {
    Drained out;
    try {
        while (auto event = stream.next()) out.events.push_back(std::move(*event));
    } catch (...) {
        out.error = std::current_exception();
    }
    return out;
}

} // namespace scrivet::test
