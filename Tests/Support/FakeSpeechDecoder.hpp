#pragma once
// A speech decoder that hears words by the audio it was given: script entries say which words it
// has heard once so many milliseconds of the utterance were processed. Processing advances the
// manual clock by the audio's duration, as decoding in real time would, so the recognizer's reading
// of the clock after each piece of audio is fixed. A gate can hold the decoder inside process().

#include "Platform/Linux/Speech/SpeechDecoder.hpp"
#include "Platform/Speech/SpeechRecognition.hpp"

#include "ScrivetCore/Support/Clock.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace scrivet::testsupport {

struct FakeSpeechDecoderState {
    // The recognizer's clock: the recognizer's loader holds this state, so it outlives the recognizer.
    ManualClock clock;
    // (milliseconds of the utterance, words heard from then on), in order; "{n}" is the utterance's number.
    std::vector<std::pair<int, std::string>> script;
    std::string finalWords = "final words";

    mutable std::mutex mutex;
    std::condition_variable changed;
    int destroyed = 0;        // decoders let go
    int utterances = 0;       // started
    int ended = 0;            // endUtterance calls
    std::size_t processed = 0; // samples of the running utterance
    std::size_t processedTotal = 0;
    std::vector<std::int16_t> samples; // everything processed
    bool gateClosed = false;
    bool insideProcess = false;

    // Waits (bounded, in case of a fault) until `ready` holds under the mutex.
    template <class F>
    bool waitUntil(F ready) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return ready(); });
    }
    void openGate() {
        {
            std::lock_guard guard(mutex);
            gateClosed = false;
        }
        changed.notify_all();
    }
    std::string words(const std::string& text) const {
        std::string out = text;
        if (auto at = out.find("{n}"); at != std::string::npos) out.replace(at, 3, std::to_string(utterances));
        return out;
    }
};

class FakeSpeechDecoder final : public SpeechDecoder {
public:
    explicit FakeSpeechDecoder(std::shared_ptr<FakeSpeechDecoderState> state) : state_(std::move(state)) {}
    ~FakeSpeechDecoder() override {
        {
            std::lock_guard guard(state_->mutex);
            ++state_->destroyed;
        }
        state_->changed.notify_all();
    }

    void startUtterance() override {
        {
            std::lock_guard guard(state_->mutex);
            ++state_->utterances;
            state_->processed = 0;
        }
        state_->changed.notify_all();
    }
    void process(std::span<const std::int16_t> samples) override {
        std::unique_lock lock(state_->mutex);
        state_->insideProcess = true;
        state_->changed.notify_all();
        state_->changed.wait(lock, [&] { return !state_->gateClosed; });
        state_->insideProcess = false;
        state_->samples.insert(state_->samples.end(), samples.begin(), samples.end());
        state_->processed += samples.size();
        state_->processedTotal += samples.size();
        state_->clock.advance(std::chrono::microseconds(samples.size() * 1'000'000 / 16'000));
        lock.unlock();
        state_->changed.notify_all();
    }
    std::string hypothesis() override {
        std::lock_guard guard(state_->mutex);
        std::string heard;
        const auto ms = static_cast<int>(state_->processed / 16);
        for (const auto& [from, words] : state_->script)
            if (ms >= from) heard = state_->words(words);
        return heard;
    }
    std::string endUtterance() override {
        std::string words;
        {
            std::lock_guard guard(state_->mutex);
            ++state_->ended;
            words = state_->words(state_->finalWords);
        }
        state_->changed.notify_all();
        return words;
    }

private:
    std::shared_ptr<FakeSpeechDecoderState> state_;
};

// The platform's recognition answering with one given recognizer, once.
struct OneSpeechRecognizer final : SpeechRecognition {
    std::unique_ptr<SpeechRecognizer> made;
    std::unique_ptr<SpeechRecognizer> recognizer(const std::string&) override { return std::move(made); }
    void requestAuthorization(std::function<void(SpeechAuthorization)> done) override { done(SpeechAuthorization::authorized); }
};

} // namespace scrivet::testsupport
