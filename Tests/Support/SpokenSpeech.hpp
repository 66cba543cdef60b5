#pragma once
// Speech spoken by espeak-ng and the folder of the installed on-device speech model, for the tests
// that run the real engine.

#include "Platform/Linux/Speech/PocketsphinxDecoder.hpp"

#include "Support/ChildProcess.hpp"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace scrivet::testsupport {

// The installed model's folder, as the app finds it.
inline std::filesystem::path installedSpeechModelFolder() { return SpeechModelFiles::folderOfThisProcess(); }

// `text` spoken by espeak-ng as 16-bit samples over 32767, at 16 kHz; empty when the tools are missing.
// The same every time (-R: sox dithers with a fixed seed), so the engine is given the same audio.
inline std::vector<float> spokenSpeech(const std::string& text) {
    const auto run = runCommand("espeak-ng --stdout " + shellWord(text) +
                                " | sox -R -t wav - -t raw -r 16000 -c 1 -b 16 -e signed-integer -L -");
    std::vector<float> samples(run.status == 0 ? run.out.size() / 2 : 0);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        std::int16_t value = 0;
        std::memcpy(&value, run.out.data() + 2 * i, 2);
        samples[i] = static_cast<float>(value) / 32767.0f;
    }
    return samples;
}

} // namespace scrivet::testsupport
