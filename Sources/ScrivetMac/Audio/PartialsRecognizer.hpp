#pragma once
// Live partial transcripts while the user speaks: the take's canonical audio is fed to the platform's
// on-device recognizer for "en-US" and every result is passed on as plain text, to onPartial (always
// the current one) and to the onLiveText that was set when the take's recognition started. Without a
// recognizer (on Linux without the speech model) takes simply run without partials.
//
// Thread safety: append() runs on the capture's sample queue, start() and stop() on the main thread;
// the request and task change hands under the lock, which is never held while the recognizer is
// called. Results arrive on the recognizer's thread. onPartial and onLiveText are set on the main thread.

#include "Platform/Speech/SpeechRecognition.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>

namespace scrivet {

class PartialsRecognizer : public std::enable_shared_from_this<PartialsRecognizer> {
public:
    static std::shared_ptr<PartialsRecognizer> make(SpeechRecognition& recognition);

    void start();
    void append(std::span<const float> samples);
    void stop();
    // True exactly when the user authorised speech recognition.
    static void requestPermission(SpeechRecognition& recognition, std::function<void(bool granted)> done);

    std::function<void(const std::string& text)> onPartial;
    std::function<void(const std::string& text)> onLiveText;

private:
    explicit PartialsRecognizer(std::unique_ptr<SpeechRecognizer> recognizer);

    std::unique_ptr<SpeechRecognizer> recognizer_;
    std::mutex lock_;
    std::shared_ptr<SpeechRecognitionRequest> request_;
    std::shared_ptr<SpeechRecognitionTask> task_;
    bool active_ = false;
};

} // namespace scrivet
