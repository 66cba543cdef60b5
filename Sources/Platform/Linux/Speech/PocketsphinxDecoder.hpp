#pragma once
// The speech decoder over the pocketsphinx engine and its English model (acoustic model folder,
// language model, pronunciation dictionary). Loading reads about 30 MB and takes most of a second
// (a fifth with the language model cut down; making the cut file first, a few seconds): never on the
// main or the capture thread.

#include "Platform/Linux/Speech/LanguageModelCache.hpp"
#include "Platform/Linux/Speech/SpeechDecoder.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace scrivet {

struct SpeechModelFiles {
    std::filesystem::path acousticModel; // a folder
    std::filesystem::path languageModel;
    std::filesystem::path dictionary;
    // Where the language model cut down to the decoder's vocabulary is kept (LanguageModelCache);
    // none: the full model is loaded.
    std::optional<std::filesystem::path> cache;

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

// The lines of a pronunciation dictionary (a word, then its phones, one pronunciation a line; a
// word's further pronunciations are written "word(2)") whose word `known` accepts, in their order,
// each ended by a line feed. The decoder loads only the words its language model knows: the others
// can never be heard, yet cost as much memory as the rest.
std::string pronunciationsOfKnownWords(std::string_view dictionary, const std::function<bool(std::string_view word)>& known);

// The words the decoder listens for: the 20,000 most probable of the language model's 72,500. The
// dictionary and the search over it shrink with them, to a loaded model of about 55 MB instead of 90
// (23 MB with the language model cut down to them and its most telling n-grams); the words left out
// are rare ones, and the partials are only a preview of the take's words.
inline constexpr std::size_t pocketsphinxVocabulary = 20'000;

// Loads the model with the dictionary's pronunciations of the `vocabulary` most probable words of the
// language model (every word it knows when zero); with a cache folder, the language model cut down to
// those words (made there at the first load by `make`, in this process when empty; the full one when
// it cannot be). Throws std::runtime_error naming the file when the engine cannot load it, and
// CancellationError when the making was stopped.
std::unique_ptr<SpeechDecoder> loadPocketsphinxDecoder(const SpeechModelFiles& files,
                                                       std::size_t vocabulary = pocketsphinxVocabulary,
                                                       const LanguageModelMaker& make = {});
// The pronunciations that decoder loads, one a line.
std::string pocketsphinxLexicon(const SpeechModelFiles& files, std::size_t vocabulary);

} // namespace scrivet
