/*
 * Runs one speech recognition per take: start() opens a request and task, append() feeds samples,
 * stop() ends both. active_ gates the feeding, so samples outside a take, or after a start() that
 * found no usable recognizer, are dropped.
 */
#include "ScrivetMac/Audio/PartialsRecognizer.hpp"

namespace scrivet {

std::shared_ptr<PartialsRecognizer> PartialsRecognizer::make(SpeechRecognition& recognition) {
    return std::shared_ptr<PartialsRecognizer>(new PartialsRecognizer(recognition.recognizer("en-US")));
}

PartialsRecognizer::PartialsRecognizer(std::unique_ptr<SpeechRecognizer> recognizer)
    : recognizer_(std::move(recognizer)) {}

void PartialsRecognizer::start() {
    if (!recognizer_ || !recognizer_->isAvailable()) return;
    auto request = recognizer_->makeRequest(true, recognizer_->supportsOnDeviceRecognition());
    if (!request) return;
    std::weak_ptr<PartialsRecognizer> weak = weak_from_this();
    auto task = recognizer_->recognitionTask(
        request, [weak, liveText = onLiveText](const std::optional<std::string>& text, const std::optional<std::string>&) {
            if (!text) return;
            if (auto self = weak.lock(); self && self->onPartial) self->onPartial(*text);
            if (liveText) liveText(*text);
        });
    std::lock_guard guard(lock_);
    request_ = std::move(request);
    task_ = std::move(task);
    active_ = true;
}

void PartialsRecognizer::append(std::span<const float> samples) {
    if (samples.empty()) return;
    std::shared_ptr<SpeechRecognitionRequest> request;
    {
        std::lock_guard guard(lock_);
        if (!active_) return;
        // The copied pointer keeps the request alive for the append below, even if stop() takes
        // the member meanwhile.
        request = request_;
    }
    if (request) request->append(samples);
}

void PartialsRecognizer::stop() {
    std::shared_ptr<SpeechRecognitionRequest> request;
    std::shared_ptr<SpeechRecognitionTask> task;
    {
        std::lock_guard guard(lock_);
        active_ = false;
        // Moving both out leaves the members empty, so a second stop() finds nothing to end or
        // cancel.
        request = std::move(request_);
        task = std::move(task_);
    }
    if (request) request->endAudio();
    if (task) task->cancel();
}

void PartialsRecognizer::requestPermission(SpeechRecognition& recognition, std::function<void(bool)> done) {
    recognition.requestAuthorization([done = std::move(done)](SpeechAuthorization status) {
        if (done) done(status == SpeechAuthorization::authorized);
    });
}

} // namespace scrivet
