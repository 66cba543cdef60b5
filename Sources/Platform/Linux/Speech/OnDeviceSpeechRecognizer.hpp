#pragma once
// A recognizer that decodes on this machine, on a thread of its own: the decoder is loaded there at
// the first task (its audio waits in the queue meanwhile) and let go after a quiet while
// (releaseAfter), requests copy their audio into a bounded queue (the capture thread only
// copies), and the thread decodes one task at a time, reporting its words at most every
// `partialInterval` when they changed, and its final words after endAudio. A new task cancels the one
// before it, so a take never hears the previous take's words.
//
// Thread safety: every member may be called from any thread. Results arrive on the recognizer's
// thread; after a task's cancel() returns its handler is never called again (a call running on
// another thread has returned). Destroying the recognizer stops and joins its thread.

#include "Platform/Linux/Speech/SpeechDecoder.hpp"
#include "Platform/Speech/SpeechRecognition.hpp"

#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Concurrency.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>

namespace scrivet {

class OnDeviceSpeechRecognizer final : public SpeechRecognizer {
public:
    struct Options {
        // Runs on the recognizer's thread at the first task (again after a release); a throw or no
        // decoder leaves the recognizer unavailable. Its token is asked to stop when the recognizer is
        // destroyed: a load that waits (a child making the model) gives up with CancellationError.
        std::function<std::unique_ptr<SpeechDecoder>(const CancelToken& stop)> loadDecoder;
        Clock* clock = nullptr; // required; outlives the recognizer
        // Samples a request holds before the oldest are dropped: 10 s of 16 kHz audio.
        std::size_t queueCapacity = 160'000;
        Duration partialInterval = std::chrono::milliseconds(200);
        // The decoder is let go once no task has run for this long (zero: kept for ever), and loaded
        // again by the next task; then `afterRelease` runs on the recognizer's thread.
        Duration releaseAfter{};
        std::function<void()> afterRelease;
    };

    explicit OnDeviceSpeechRecognizer(Options options);
    ~OnDeviceSpeechRecognizer() override;
    OnDeviceSpeechRecognizer(const OnDeviceSpeechRecognizer&) = delete;
    OnDeviceSpeechRecognizer& operator=(const OnDeviceSpeechRecognizer&) = delete;

    // False once the decoder failed to load.
    bool isAvailable() const override;
    bool supportsOnDeviceRecognition() const override { return true; }
    std::shared_ptr<SpeechRecognitionRequest> makeRequest(bool reportPartialResults, bool requiresOnDevice) override;
    std::shared_ptr<SpeechRecognitionTask> recognitionTask(std::shared_ptr<SpeechRecognitionRequest> request,
                                                           ResultHandler handler) override;

    struct Core; // the state the thread, the requests and the tasks share (OnDeviceSpeechRecognizer.cpp)

private:
    void run();

    Options options_;
    Clock& clock_;
    std::shared_ptr<Core> core_;
    std::thread thread_;
};

} // namespace scrivet
