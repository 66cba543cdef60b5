/*
 * Makes a smaller copy of a binary language model, limited in words and n-grams, and keeps it on
 * disk for later loads. modelFor() returns the cached file if its key matches the source, the
 * limits and the file's own hash; otherwise it has the file made, by the given maker or in this
 * process, and checks it again. The making cuts the model, compares it with the engine's scores,
 * writes it as text and lets the engine turn that into binary. The file is put in place before its
 * key, so that the next check finds an interrupted making.
 */
#include "Platform/Linux/Speech/LanguageModelCache.hpp"

#include "Platform/Linux/Speech/LanguageModelPruning.hpp"
#include "Platform/Linux/Speech/PocketsphinxHandles.hpp"

#include "ScrivetCore/Support/AtomicFile.hpp"
#include "ScrivetCore/Support/Concurrency.hpp"
#include "ScrivetCore/Support/Hashing.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"
#include "ScrivetCore/Support/Uuid.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace scrivet {

namespace {

const Log cacheLog("com.scrivet.mac", "speech");

// The cut-down model's first line: a new way of cutting changes it, and every older file is made again.
constexpr std::string_view keyTitle = "velmora-language-model 1";
constexpr std::size_t largestKey = 4096;

// The sentence's start and end and the unknown word: kept whatever their probability.
bool isMarker(std::string_view word) { return word == "<s>" || word == "</s>" || word == "<UNK>" || word == "<unk>"; }

// A file mapped read-only for as long as it is held.
class MappedFile {
public:
    // A constructor that throws runs no destructor, so once the file is open each path closes the
    // descriptor before throwing.
    explicit MappedFile(const std::filesystem::path& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) throw std::runtime_error("the language model could not be opened: " + path.string());
        struct stat status {};
        if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
            ::close(fd);
            throw std::runtime_error("the language model is not a file: " + path.string());
        }
        size_ = static_cast<std::size_t>(status.st_size);
        if (size_ > largestBinaryLanguageModel) {
            ::close(fd);
            throw std::runtime_error("the language model is too large: " + path.string());
        }
        // Mapping zero bytes is an error, so an empty file is left unmapped and bytes() is empty.
        if (size_ > 0) {
            data_ = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
            // MAP_FAILED is not null; turning it into null lets one test after the close cover the
            // failure. The mapping outlives the descriptor.
            if (data_ == MAP_FAILED) data_ = nullptr;
        }
        ::close(fd);
        if (size_ > 0 && !data_) throw std::runtime_error("the language model could not be mapped: " + path.string());
    }
    ~MappedFile() {
        if (data_) ::munmap(data_, size_);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    std::string_view bytes() const { return {static_cast<const char*>(data_), size_}; }

private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
};

// The least unigram probability among the `vocabulary` most probable words (ties at the last all count).
float leastKeptProbability(const std::vector<std::pair<std::string, float>>& unigrams, std::size_t vocabulary) {
    std::vector<float> probabilities;
    probabilities.reserve(unigrams.size());
    for (const auto& [word, probability] : unigrams)
        if (!isMarker(word)) probabilities.push_back(probability);
    // A limit of zero, or one that the words do not exceed, means no cut: every probability
    // reaches minus infinity.
    if (vocabulary == 0 || vocabulary >= probabilities.size()) return -std::numeric_limits<float>::infinity();
    // Partial sorting, highest first, is enough to place the cut. With -1.2, -2.0, -2.0 and -3.5
    // and a vocabulary of 2, index 1 holds -2.0, so three words pass the caller's >= test.
    std::nth_element(probabilities.begin(), probabilities.begin() + static_cast<std::ptrdiff_t>(vocabulary - 1),
                     probabilities.end(), std::greater<>());
    return probabilities[vocabulary - 1];
}

// Checks a spread of `model`'s n-grams of each order against the engine's scores of the same words in
// `engine`: a file this reader misread is never cut.
void checkAgainstEngine(const NGramModel& model, ngram_model_t* engine, logmath_t* logmath) {
    // The engine's scores include its language weight and word penalty, so both are applied to the
    // file's probabilities before comparing.
    std::int32_t logWordPenalty = 0;
    const double languageWeight = ngram_model_get_weights(engine, &logWordPenalty);
    constexpr std::size_t samples = 2'000;
    for (const auto& table : model.orders) {
        // A table of 10,500 gives a step of 5 and 2,100 checks; below 4,000 entries the step is 1
        // and all are checked.
        const std::size_t step = std::max<std::size_t>(1, table.size() / samples);
        for (std::size_t index = 0; index < table.size(); index += step) {
            const auto* ngram = table.ngram(index);
            // Words are looked up by their text, so the two numberings need not agree. For order 3
            // the loop pushes word 1, then word 0; for order 1 the history stays empty.
            std::vector<std::int32_t> history; // the nearest word first
            for (std::size_t i = table.order - 1; i-- > 0;) history.push_back(ngram_wid(engine, model.vocabulary[ngram[i]].c_str()));
            const auto word = ngram_wid(engine, model.vocabulary[ngram[table.order - 1]].c_str());
            std::int32_t used = 0;
            const auto score = ngram_ng_score(engine, word, history.data(), static_cast<std::int32_t>(history.size()), &used);
            const double expected =
                languageWeight * logmath_log10_to_log_float(logmath, table.probabilities[index]) + logWordPenalty;
            // Fewer words used than the order means the engine backed off instead of finding this
            // n-gram. The tolerance allows for rounding in the engine's integer logs, which the
            // weight multiplies: with a weight of 6.5 it is 15.
            if (static_cast<std::size_t>(used) != table.order || std::abs(score - expected) > 2 * languageWeight + 2)
                throw ScrivetError::decoding("the language model file was misread: an n-gram of order " +
                                             std::to_string(table.order) + " scores otherwise in the engine");
        }
    }
}

std::string keyPrefix(const std::filesystem::path& languageModel, std::size_t vocabulary, std::size_t ngrams) {
    struct stat status {};
    if (::stat(languageModel.c_str(), &status) != 0)
        throw std::runtime_error("the language model could not be read: " + languageModel.string());
    const auto modified = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
    // Size and time stand for the source's contents, which saves hashing it at each load. The
    // closing newline keeps an n-gram limit of 500 from matching the start of 5000.
    return std::string(keyTitle) + "\nsource-size " + std::to_string(status.st_size) + "\nsource-modified-ns " +
           std::to_string(modified) + "\nwords " + std::to_string(vocabulary) + "\nngrams " + std::to_string(ngrams) + "\n";
}

// The file's size and SHA-256 as the key's last lines.
std::string keySuffix(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("the cut-down language model could not be read: " + file.string());
    Sha256 hash;
    std::vector<char> piece(1 << 16);
    std::uint64_t size = 0;
    // The last read comes up short and sets the stream's fail state, but its bytes still count:
    // 100,000 bytes arrive as 65,536 and 34,464.
    while (in) {
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        hash.update(std::string_view(piece.data(), got));
        size += got;
        if (size > largestBinaryLanguageModel) throw std::runtime_error("the cut-down language model is too large");
    }
    if (in.bad()) throw std::runtime_error("the cut-down language model could not be read: " + file.string());
    return "size " + std::to_string(size) + "\nsha256 " + hash.finalizeHex() + "\n";
}

// Why the file cannot be used as it is, or nothing.
std::optional<std::string> problemWith(const std::filesystem::path& file, const std::filesystem::path& key,
                                       const std::string& prefix) {
    std::optional<std::string> written;
    try {
        written = AtomicFile::read(key, largestKey);
    } catch (const std::system_error&) {
        return "damaged";
    }
    std::error_code error;
    if (!written || !std::filesystem::is_regular_file(file, error)) return "missing";
    // Compared before the hash, so a changed source or limit is found without reading the whole
    // cut model.
    if (!written->starts_with(prefix)) return "stale";
    try {
        // The rest of the key must match exactly, so a truncated file, changed bytes or extra key
        // text all count as damage.
        if (written->substr(prefix.size()) != keySuffix(file)) return "damaged";
    } catch (const std::exception&) {
        return "damaged";
    }
    return std::nullopt;
}

// Staying in the same folder lets the finished file be renamed into place within one file system;
// the random part keeps two makers from sharing a name.
std::filesystem::path temporaryBeside(const std::filesystem::path& path) {
    return path.parent_path() / ("." + path.filename().string() + ".tmp-" + Uuid::random().lowercaseString());
}

} // namespace

std::optional<std::filesystem::path> speechCacheFolder(const std::map<std::string, std::string>& environment) {
    if (const auto found = environment.find("XDG_CACHE_HOME"); found != environment.end()) {
        // A relative or empty value is passed over and HOME is tried instead.
        const std::filesystem::path folder(found->second);
        if (folder.is_absolute()) return folder / "Velmora";
    }
    if (const auto found = environment.find("HOME"); found != environment.end() && !found->second.empty())
        return std::filesystem::path(found->second) / ".cache" / "Velmora";
    return std::nullopt;
}

// The n-gram limit is not in the name, so caches with different limits share this file; the key
// tells them apart and the file is made anew.
std::filesystem::path LanguageModelCache::fileFor(std::size_t vocabulary) const {
    return folder / ("language-model-" + std::to_string(vocabulary) + ".bin");
}

std::filesystem::path LanguageModelCache::keyFor(std::size_t vocabulary) const {
    return folder / ("language-model-" + std::to_string(vocabulary) + ".key");
}

std::optional<std::filesystem::path> LanguageModelCache::modelFor(const std::filesystem::path& languageModel,
                                                                  std::size_t vocabulary, const LanguageModelMaker& make) const {
    const auto file = fileFor(vocabulary), key = keyFor(vocabulary);
    // Declared outside the try so that the handlers can reach it. Its paths stay empty until the
    // making begins, and until then nothing is removed.
    LanguageModelMaking making;
    const auto removeTemporaries = [&making] {
        std::error_code ignored;
        if (!making.binary.empty()) std::filesystem::remove(making.binary, ignored);
        if (!making.scratch.empty()) std::filesystem::remove(making.scratch, ignored);
    };
    try {
        const auto prefix = keyPrefix(languageModel, vocabulary, ngrams);
        const auto problem = problemWith(file, key, prefix);
        if (!problem) return file;
        cacheLog.notice("event=speech_language_model_making " + Log::kv("reason", *problem) + " " +
                        Log::kv("words", static_cast<std::int64_t>(vocabulary)));
        std::filesystem::create_directories(folder);
        // What a making that died left: its file's temporaries and its key's.
        AtomicFile::removeStaleTemporaries(file);
        AtomicFile::removeStaleTemporaries(key);
        making = {languageModel, vocabulary, folder, ngrams, temporaryBeside(file), temporaryBeside(file)};
        if (make) {
            make(making);
        } else {
            makeCutDownLanguageModelFile(making);
            // Making it held several times the cut model in small pieces: they go back to the system.
            ::malloc_trim(0);
        }
        // What was made is checked as at every load: a maker that said it made the file may not have.
        if (const auto left = problemWith(file, key, prefix))
            throw std::runtime_error("the made language model is " + *left);
        cacheLog.info("event=speech_language_model_made " + Log::kv("words", static_cast<std::int64_t>(vocabulary)));
        return file;
    } catch (const CancellationError&) {
        removeTemporaries();
        cacheLog.notice("event=speech_language_model_making_stopped");
        // A stop is passed on to the caller, while the failures caught below become an empty
        // answer.
        throw;
    } catch (const std::exception& error) {
        removeTemporaries();
        cacheLog.error("event=speech_language_model_not_made " + Log::kv("reason", error.what()));
        return std::nullopt;
    }
}

void makeCutDownLanguageModelFile(const LanguageModelMaking& making) {
    const LanguageModelCache cache{making.folder, making.ngrams};
    const auto file = cache.fileFor(making.vocabulary), key = cache.keyFor(making.vocabulary);
    // The source is stamped before it is read: if it changes during the cut, the key holds the old
    // stamp and the next check finds it stale.
    const auto prefix = keyPrefix(making.languageModel, making.vocabulary, making.ngrams);
    writeCutDownLanguageModel(making.languageModel, making.vocabulary, making.ngrams, making.binary, making.scratch);
    // The data has to reach the disk before the rename, or a crash could leave the final name on
    // an incomplete file.
    AtomicFile::syncFile(making.binary);
    std::filesystem::rename(making.binary, file);
    AtomicFile::syncDirectory(making.folder);
    // Written last, with the hash of the file in its final place; a stop before this leaves the
    // new file with an old key or none.
    AtomicFile::write(key, prefix + keySuffix(file), 0644);
}

void writeCutDownLanguageModel(const std::filesystem::path& languageModel, std::size_t vocabulary, std::size_t ngrams,
                               const std::filesystem::path& destination, const std::filesystem::path& scratch) {
    const auto config = pocketsphinx::quietConfig();
    const auto logmath = pocketsphinx::logmathOf(config.get());
    if (!logmath) throw std::runtime_error("the speech model's log arithmetic could not be made");
    // One step of the engine's integer logs in log10: with a base of 1.0001 it is about 0.0000434,
    // so a score of -10,000 is about -0.434.
    const double log10PerUnit = std::log10(logmath_get_base(logmath.get()));
    {
        // Cut and check, then the full model goes before the engine builds the cut one.
        NGramModel model;
        {
            // One mapping serves two passes: the single words first, to find the threshold, then
            // the whole model with that threshold as the test for keeping a word.
            const MappedFile source(languageModel);
            const auto least = leastKeptProbability(unigramsOfBinaryLanguageModel(source.bytes(), log10PerUnit), vocabulary);
            model = readBinaryLanguageModel(source.bytes(), log10PerUnit,
                                            [least](std::string_view word, float probability) {
                                                return isMarker(word) || probability >= least;
                                            });
        }
        {
            const pocketsphinx::LanguageModel engine(
                ngram_model_read(config.get(), languageModel.c_str(), NGRAM_BIN, logmath.get()));
            if (!engine) throw std::runtime_error("the engine could not read the language model: " + languageModel.string());
            // The comparison comes first because the engine holds the file as it was, while the
            // next step drops n-grams and changes the backoffs, which depend on what remains.
            checkAgainstEngine(model, engine.get(), logmath.get());
        }
        model = withBackoffsRenormalised(withLeastTellingNGramsDropped(std::move(model), ngrams));
        std::ofstream out(scratch, std::ios::binary | std::ios::trunc);
        writeArpa(model, out);
        // Closing flushes the last of the buffer, so the test after it catches that failure and
        // earlier ones too.
        out.close();
        if (!out) throw std::runtime_error("the cut-down language model could not be written to " + scratch.string());
    }
    // The text file goes on both paths; after a failure its removal may fail silently, so that the
    // conversion's error is the one reported. An earlier throw leaves it to the caller.
    try {
        convertArpaToBinaryLanguageModel(scratch, destination);
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(scratch, ignored);
        throw;
    }
    std::filesystem::remove(scratch);
}

void convertArpaToBinaryLanguageModel(const std::filesystem::path& arpa, const std::filesystem::path& binary) {
    const auto config = pocketsphinx::quietConfig();
    const auto logmath = pocketsphinx::logmathOf(config.get());
    if (!logmath) throw std::runtime_error("the speech model's log arithmetic could not be made");
    // The engine parses the text and writes the binary itself, so later loads read a layout of its
    // own making.
    const pocketsphinx::LanguageModel model(ngram_model_read(config.get(), arpa.c_str(), NGRAM_ARPA, logmath.get()));
    if (!model) throw std::runtime_error("the engine could not read the language model's text at " + arpa.string());
    if (ngram_model_write(model.get(), binary.c_str(), NGRAM_BIN) != 0)
        throw std::runtime_error("the language model could not be written to " + binary.string());
}

} // namespace scrivet
