/*
 * Feeds a recording to the speech decoder as one utterance, once HeardAudio has turned its bytes
 * into samples.
 */
#include "Support/TestBackend/TestBackendHearing.hpp"

#include "Platform/Linux/Speech/PocketsphinxDecoder.hpp"
#include "Support/TestBackend/TestBackendHeardAudio.hpp"

#include <exception>

namespace scrivet::test {

std::unique_ptr<SpeechHearing> SpeechHearing::load(const std::filesystem::path& modelFolder) {
    const auto files = SpeechModelFiles::in(modelFolder);
    if (!files) return nullptr;
    try {
        return std::make_unique<SpeechHearing>(loadPocketsphinxDecoder(*files));
    } catch (const std::exception&) {
        return nullptr;
    }
}

SpeechHearing::SpeechHearing(std::unique_ptr<SpeechDecoder> decoder) : decoder_(std::move(decoder)) {}

std::optional<std::string> SpeechHearing::words(std::string_view audio) {
    const auto samples = HeardAudio::samples(audio);
    if (!samples) return std::nullopt;
    // Start, process and end share one decoder and must not mix with another call's; the audio is
    // unpacked before the lock, so that part can run in parallel.
    std::lock_guard guard(lock_);
    decoder_->startUtterance();
    decoder_->process(*samples);
    return decoder_->endUtterance();
}

} // namespace scrivet::test
