#pragma once
// The language model cut down to the decoder's vocabulary, made once from the installed model and kept
// in the user's cache folder: the full model's heap is 32 MB, most of it n-grams of words the decoder
// never listens for.
//
// The file is the engine's own binary format; beside it a key names what it was made from (the
// source's size and modification time, the word cap) and the file's size and SHA-256, checked before
// every load. A missing, stale or damaged file is made again; when it cannot be made (a full disk, a
// folder that cannot be written) the caller loads the full model, and a log line says why. Making it
// holds several times the cut model, in pieces a long-lived process keeps: the app makes it in a
// short-lived child process (LanguageModelChild), and checks the key of what the child wrote.
//
// Thread safety: several processes (or threads) may make the same file at once; each writes its own
// temporary files and renames them into place, and the key's checksum ties a key to its file.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace scrivet {

// Where the app keeps what it can make again: "Velmora" under $XDG_CACHE_HOME when that is an
// absolute path, else under $HOME/.cache; nothing without either.
std::optional<std::filesystem::path> speechCacheFolder(const std::map<std::string, std::string>& environment);

// About how many n-grams above the unigrams the cut-down model keeps (of 3.7 million; of the 3.4
// million of its 20,000 words): 6.7 MB of the engine's heap instead of 32.5, the app under 100 MB
// with the model loaded, words heard about as well on the espeak-ng sentences of the tests.
inline constexpr std::size_t cutDownNGrams = 600'000;

// One making of the cut file: what it is made from, the cache it goes to, and the two temporary files
// beside it that it is written through (named by the caller, which removes them when it fails).
struct LanguageModelMaking {
    std::filesystem::path languageModel;
    std::size_t vocabulary = 0;
    std::filesystem::path folder;
    std::size_t ngrams = cutDownNGrams;
    std::filesystem::path binary;  // the engine's file, renamed into place
    std::filesystem::path scratch; // its ARPA text on the way
};

// Makes the cut file and its key: the file written to its temporary, synced, renamed into place, the
// folder synced, then the key written atomically. Throws std::runtime_error or ScrivetError decoding.
void makeCutDownLanguageModelFile(const LanguageModelMaking& making);

// How the cache makes a missing, stale or damaged file: in this process when empty, or elsewhere (a
// child process); it throws what went wrong, CancellationError when it was asked to stop.
using LanguageModelMaker = std::function<void(const LanguageModelMaking&)>;

struct LanguageModelCache {
    std::filesystem::path folder;
    std::size_t ngrams = cutDownNGrams;

    // The cut-down model of `languageModel` keeping its `vocabulary` most probable words: the file in
    // the folder, checked, or made first by `make` and checked. Nothing when it cannot be made
    // (logged); CancellationError when the making was asked to stop (its temporary files removed).
    std::optional<std::filesystem::path> modelFor(const std::filesystem::path& languageModel, std::size_t vocabulary,
                                                  const LanguageModelMaker& make = {}) const;

    // The file and its key for that model (whether they exist or not).
    std::filesystem::path fileFor(std::size_t vocabulary) const;
    std::filesystem::path keyFor(std::size_t vocabulary) const;
};

// Cuts `languageModel` (the engine's binary format) down to its `vocabulary` most probable words and
// about `ngrams` of the n-grams made of them alone (withLeastTellingNGramsDropped), with each
// context's backoff weight made anew, and writes it in the
// same format to `destination` (written in place: the caller renames it), with its ARPA text at
// `scratch` on the way (removed after). Before it cuts, it checks what it read of the file against the
// engine's own scores of the same n-grams. Throws std::runtime_error or ScrivetError decoding, naming
// the step that failed.
void writeCutDownLanguageModel(const std::filesystem::path& languageModel, std::size_t vocabulary, std::size_t ngrams,
                               const std::filesystem::path& destination, const std::filesystem::path& scratch);

// The engine's binary file of the ARPA text at `arpa`, written to `binary`. Throws std::runtime_error.
void convertArpaToBinaryLanguageModel(const std::filesystem::path& arpa, const std::filesystem::path& binary);

} // namespace scrivet
