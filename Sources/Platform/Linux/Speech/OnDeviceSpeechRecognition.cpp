/*
 * Decides whether on-device recognition can be offered and wires up the recognizer behind it. The
 * model files are looked up anew both when authorization is asked for and when a recognizer is
 * made, so neither relies on an earlier answer. Making a recognizer loads nothing: it receives a
 * closure that loads the decoder later, on the recognizer's own thread.
 */
#include "Platform/Linux/Speech/OnDeviceSpeechRecognition.hpp"

#include "Platform/Linux/Speech/LanguageModelCache.hpp"
#include "Platform/Linux/Speech/LanguageModelChild.hpp"
#include "Platform/Linux/Speech/OnDeviceSpeechRecognizer.hpp"
#include "Platform/Linux/Speech/PocketsphinxDecoder.hpp"

#include <malloc.h>

namespace scrivet {

OnDeviceSpeechRecognition::OnDeviceSpeechRecognition(std::filesystem::path modelFolder, Clock& clock,
                                                     std::optional<std::filesystem::path> cacheFolder,
                                                     std::vector<std::string> childCommand)
    : modelFolder_(std::move(modelFolder)), clock_(clock), cacheFolder_(std::move(cacheFolder)),
      childCommand_(std::move(childCommand)) {}

std::unique_ptr<SpeechRecognition> OnDeviceSpeechRecognition::make(const std::map<std::string, std::string>& environment,
                                                                   Clock& clock) {
    return std::make_unique<OnDeviceSpeechRecognition>(SpeechModelFiles::folder(environment), clock,
                                                       speechCacheFolder(environment), LanguageModelChild::commandOfThisProgram());
}

// Returns null rather than throwing, both for a locale not spelled exactly "en-US" ("en-GB", say)
// and when a model file is missing.
std::unique_ptr<SpeechRecognizer> OnDeviceSpeechRecognition::recognizer(const std::string& locale) {
    if (locale != "en-US") return nullptr;
    auto files = SpeechModelFiles::in(modelFolder_);
    if (!files) return nullptr;
    files->cache = cacheFolder_;
    // The loaded model holds about 23 MB, a quarter of the app's memory: it goes after two quiet minutes,
    // and what the allocator kept of it goes back to the system.
    return std::make_unique<OnDeviceSpeechRecognizer>(OnDeviceSpeechRecognizer::Options{
        .loadDecoder =
            [files = *files, command = childCommand_, &clock = clock_](const CancelToken& stop) {
                // `make` stays empty without a command. The stop token goes to the child maker, so
                // that destroying the recognizer can end the wait for it.
                LanguageModelMaker make;
                if (!command.empty()) make = LanguageModelChild({.command = command, .clock = &clock, .stop = stop});
                return loadPocketsphinxDecoder(files, pocketsphinxVocabulary, make);
            },
        .clock = &clock_,
        .releaseAfter = std::chrono::minutes(2),
        .afterRelease = [] { ::malloc_trim(0); }});
}

// Answers before returning, on the caller's thread, and shows no prompt.
void OnDeviceSpeechRecognition::requestAuthorization(std::function<void(SpeechAuthorization)> done) {
    if (!done) return;
    done(SpeechModelFiles::in(modelFolder_) ? SpeechAuthorization::authorized : SpeechAuthorization::restricted);
}

} // namespace scrivet
