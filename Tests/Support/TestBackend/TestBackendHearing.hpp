#pragma once
// The stand-in recognizer that hears: an uploaded WAV or FLAC recording decoded, made 16 kHz mono and
// run through the on-device English engine the app uses for its live words. Rough, English only, and
// about a quarter of a second of one core per second of audio, so only the standalone backend turns it
// on (scrivet-test-backend --hear); the tests' stand-ins keep their fixed sentences.

#include "Platform/Linux/Speech/SpeechDecoder.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace scrivet::test {

// Thread safety: words() may be called from any thread; one recording is heard at a time.
class SpeechHearing {
public:
    // The engine over the model in `modelFolder`; nothing when the model is missing or does not load.
    static std::unique_ptr<SpeechHearing> load(const std::filesystem::path& modelFolder);
    explicit SpeechHearing(std::unique_ptr<SpeechDecoder> decoder);

    // The words the engine hears in the recording ("" when none); nothing when the bytes are no
    // readable WAV or FLAC file.
    std::optional<std::string> words(std::string_view audio);

private:
    std::mutex lock_;
    std::unique_ptr<SpeechDecoder> decoder_;
};

} // namespace scrivet::test
