#include "Platform/Linux/Speech/OnDeviceSpeechRecognition.hpp"

#include "Platform/Linux/Speech/OnDeviceSpeechRecognizer.hpp"
#include "Platform/Linux/Speech/PocketsphinxDecoder.hpp"

namespace scrivet {

OnDeviceSpeechRecognition::OnDeviceSpeechRecognition(std::filesystem::path modelFolder, Clock& clock)
    : modelFolder_(std::move(modelFolder)), clock_(clock) {}

std::unique_ptr<SpeechRecognition> OnDeviceSpeechRecognition::make(const std::map<std::string, std::string>& environment,
                                                                   Clock& clock) {
    return std::make_unique<OnDeviceSpeechRecognition>(SpeechModelFiles::folder(environment), clock);
}

std::unique_ptr<SpeechRecognizer> OnDeviceSpeechRecognition::recognizer(const std::string& locale) {
    if (locale != "en-US") return nullptr;
    auto files = SpeechModelFiles::in(modelFolder_);
    if (!files) return nullptr;
    return std::make_unique<OnDeviceSpeechRecognizer>(OnDeviceSpeechRecognizer::Options{
        .loadDecoder = [files = *files] { return loadPocketsphinxDecoder(files); }, .clock = &clock_});
}

void OnDeviceSpeechRecognition::requestAuthorization(std::function<void(SpeechAuthorization)> done) {
    if (!done) return;
    done(SpeechModelFiles::in(modelFolder_) ? SpeechAuthorization::authorized : SpeechAuthorization::restricted);
}

} // namespace scrivet
