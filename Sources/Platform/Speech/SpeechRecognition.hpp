#pragma once
// The on-device speech recognition seam: a recognizer for a locale, requests fed with 16 kHz mono float
// audio and the tasks that recognise them. On Linux, pocketsphinx when its English model is installed.

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace scrivet {

// A request fed with audio. Thread safety: append and endAudio may be called from any thread.
class SpeechRecognitionRequest {
public:
    virtual ~SpeechRecognitionRequest() = default;
    virtual void append(std::span<const float> samples) = 0;
    virtual void endAudio() = 0;
};

class SpeechRecognitionTask {
public:
    virtual ~SpeechRecognitionTask() = default;
    virtual void cancel() = 0;
};

// Thread safety: every member may be called from any thread; result handlers run on a thread of the
// recognizer's own.
class SpeechRecognizer {
public:
    // A result's best transcript, or none after an error (then `error` says which).
    using ResultHandler = std::function<void(const std::optional<std::string>& text, const std::optional<std::string>& error)>;

    virtual ~SpeechRecognizer() = default;
    virtual bool isAvailable() const = 0;
    virtual bool supportsOnDeviceRecognition() const = 0;
    virtual std::shared_ptr<SpeechRecognitionRequest> makeRequest(bool reportPartialResults, bool requiresOnDevice) = 0;
    virtual std::shared_ptr<SpeechRecognitionTask> recognitionTask(std::shared_ptr<SpeechRecognitionRequest> request,
                                                                   ResultHandler handler) = 0;
};

enum class SpeechAuthorization { notDetermined, denied, restricted, authorized };

class SpeechRecognition {
public:
    virtual ~SpeechRecognition() = default;
    // A recognizer for the locale, or none.
    virtual std::unique_ptr<SpeechRecognizer> recognizer(const std::string& locale) = 0;
    // Asks the user once; answers the status on any thread.
    virtual void requestAuthorization(std::function<void(SpeechAuthorization)> done) = 0;
};

} // namespace scrivet
