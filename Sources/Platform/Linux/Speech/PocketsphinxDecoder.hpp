#pragma once
// The speech decoder over the pocketsphinx engine and its English model (acoustic model folder,
// language model, pronunciation dictionary). Loading reads about 40 MB: never on the main or the
// capture thread.

#include "Platform/Linux/Speech/SpeechDecoder.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace scrivet {

struct SpeechModelFiles {
    std::filesystem::path acousticModel; // a folder
    std::filesystem::path languageModel;
    std::filesystem::path dictionary;

    // The model's files in `folder`, or none when one is missing.
    static std::optional<SpeechModelFiles> in(const std::filesystem::path& folder);
    // The folder of the English model: SCRIVET_SPEECH_MODEL_DIR when set, else the one the Debian
    // package installs.
    static std::filesystem::path folder(const std::map<std::string, std::string>& environment);
    // The same, from this process's environment (the tools beside the app: the test backend, tests).
    static std::filesystem::path folderOfThisProcess();
    static const char* const defaultFolder;
    static const char* const folderVariable;
};

// Loads the model; throws std::runtime_error when the engine cannot load it.
std::unique_ptr<SpeechDecoder> loadPocketsphinxDecoder(const SpeechModelFiles& files);

} // namespace scrivet
