#pragma once
// On-device speech recognition on Linux: none is available, so takes run without live partials and the
// permission is never authorised.

#include "Platform/Speech/SpeechRecognition.hpp"

namespace scrivet {

class UnavailableSpeechRecognition final : public SpeechRecognition {
public:
    std::unique_ptr<SpeechRecognizer> recognizer(const std::string& locale) override;
    void requestAuthorization(std::function<void(SpeechAuthorization)> done) override;
};

} // namespace scrivet
