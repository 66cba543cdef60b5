#pragma once
// On-device speech recognition on Linux: an English recognizer over pocketsphinx when its model is
// installed (SpeechModelFiles::folder), none for other locales or without the model, when takes run
// without live partials as before. Authorised exactly when the model is installed.

#include "Platform/Speech/SpeechRecognition.hpp"

#include "ScrivetCore/Support/Clock.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace scrivet {

class OnDeviceSpeechRecognition final : public SpeechRecognition {
public:
    // `clock` outlives the recognition and its recognizers. With a cache folder, the language model
    // is cut down to the decoder's words there once and loaded from there; it is made by a child
    // process running `childCommand` (LanguageModelChild), or in this process when that is empty.
    OnDeviceSpeechRecognition(std::filesystem::path modelFolder, Clock& clock,
                              std::optional<std::filesystem::path> cacheFolder = std::nullopt,
                              std::vector<std::string> childCommand = {});
    // The app's recognition: the model where the environment or the Debian package puts it, its
    // language model cut down in the app's cache folder by the app itself as a child (its main hands
    // languageModelChildArgument to runLanguageModelChild).
    static std::unique_ptr<SpeechRecognition> make(const std::map<std::string, std::string>& environment, Clock& clock);

    // The recognizer for "en-US" loads the model on its own thread at its first take and lets it go
    // after two minutes without a take.
    std::unique_ptr<SpeechRecognizer> recognizer(const std::string& locale) override;
    void requestAuthorization(std::function<void(SpeechAuthorization)> done) override;

private:
    std::filesystem::path modelFolder_;
    Clock& clock_;
    std::optional<std::filesystem::path> cacheFolder_;
    std::vector<std::string> childCommand_;
};

} // namespace scrivet
