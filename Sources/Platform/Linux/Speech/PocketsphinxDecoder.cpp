#include "Platform/Linux/Speech/PocketsphinxDecoder.hpp"

#include "Platform/Linux/Speech/LanguageModelCache.hpp"
#include "Platform/Linux/Speech/PocketsphinxHandles.hpp"

#include "ScrivetCore/Support/Log.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace scrivet {

const char* const SpeechModelFiles::defaultFolder = "/usr/share/pocketsphinx/model/en-us";
const char* const SpeechModelFiles::folderVariable = "SCRIVET_SPEECH_MODEL_DIR";

std::optional<SpeechModelFiles> SpeechModelFiles::in(const std::filesystem::path& folder) {
    SpeechModelFiles files{folder / "en-us", folder / "en-us.lm.bin", folder / "cmudict-en-us.dict"};
    std::error_code error;
    if (!std::filesystem::is_regular_file(files.acousticModel / "mdef", error)) return std::nullopt;
    if (!std::filesystem::is_regular_file(files.languageModel, error)) return std::nullopt;
    if (!std::filesystem::is_regular_file(files.dictionary, error)) return std::nullopt;
    return files;
}

std::filesystem::path SpeechModelFiles::folder(const std::map<std::string, std::string>& environment) {
    if (auto found = environment.find(folderVariable); found != environment.end() && !found->second.empty())
        return found->second;
    return defaultFolder;
}

std::filesystem::path SpeechModelFiles::folderOfThisProcess() {
    const char* value = std::getenv(folderVariable);
    return folder(value ? std::map<std::string, std::string>{{folderVariable, value}} : std::map<std::string, std::string>{});
}

std::string pronunciationsOfKnownWords(std::string_view dictionary, const std::function<bool(std::string_view)>& known) {
    std::string kept;
    while (!dictionary.empty()) {
        const auto end = dictionary.find('\n');
        const auto line = dictionary.substr(0, end);
        dictionary.remove_prefix(end == std::string_view::npos ? dictionary.size() : end + 1);
        auto word = line.substr(0, line.find_first_of(" \t\r"));
        // "word(2)": a further pronunciation of "word".
        if (const auto open = word.rfind('('); open != std::string_view::npos && open > 0 && word.size() > open + 2 &&
                                               word.back() == ')' &&
                                               word.substr(open + 1, word.size() - open - 2).find_first_not_of("0123456789") ==
                                                   std::string_view::npos)
            word = word.substr(0, open);
        if (word.empty() || !known(word)) continue;
        kept.append(line);
        kept.push_back('\n');
    }
    return kept;
}

namespace {

// A dictionary larger than this is not a pronunciation dictionary (the English one is 3.2 MB).
constexpr std::uintmax_t largestDictionary = 64u << 20;

std::string contentsOf(const std::filesystem::path& file) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (error) throw std::runtime_error("the speech model's dictionary could not be read from " + file.string());
    if (size > largestDictionary) throw std::runtime_error("the speech model's dictionary is too large: " + file.string());
    std::ifstream in(file, std::ios::binary);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!in && !in.eof()) throw std::runtime_error("the speech model's dictionary could not be read from " + file.string());
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

struct DecoderFree {
    void operator()(ps_decoder_t* decoder) const { ps_free(decoder); }
};
using pocketsphinx::ConfigFree;
using pocketsphinx::LanguageModel;

// An anonymous file in memory, named by a path the engine can open while it is held.
class MemoryFile {
public:
    explicit MemoryFile(std::string_view bytes) : fd_(::memfd_create("scrivet-lexicon", MFD_CLOEXEC)) {
        if (fd_ < 0) throw std::runtime_error("no memory file for the speech model's dictionary");
        while (!bytes.empty()) {
            const auto written = ::write(fd_, bytes.data(), bytes.size());
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) {
                ::close(fd_);
                throw std::runtime_error("the speech model's dictionary could not be written to memory");
            }
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
    }
    ~MemoryFile() { ::close(fd_); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

private:
    int fd_;
};

LanguageModel readLanguageModel(cmd_ln_t* config, logmath_t* logmath, const std::filesystem::path& file) {
    const auto name = file.string();
    LanguageModel model(ngram_model_read(config, name.c_str(), NGRAM_AUTO, logmath));
    if (!model) throw std::runtime_error("the speech model's language model could not be read from " + name);
    return model;
}

// The pronunciations of the `vocabulary` most probable words of `model` alone (by their probability
// without context; ties at the last one all count), or of every word it knows when zero.
std::string lexiconOf(ngram_model_t* model, const std::filesystem::path& dictionary, std::size_t vocabulary) {
    const auto score = [model](std::int32_t word) {
        std::int32_t used = 0;
        return ngram_ng_score(model, word, nullptr, 0, &used);
    };
    const std::size_t words = ngram_model_get_counts(model)[0];
    std::optional<std::int32_t> least;
    if (vocabulary > 0 && vocabulary < words) {
        std::vector<std::int32_t> scores(words);
        for (std::size_t word = 0; word < words; ++word) scores[word] = score(static_cast<std::int32_t>(word));
        std::nth_element(scores.begin(), scores.begin() + static_cast<std::ptrdiff_t>(vocabulary - 1), scores.end(),
                         std::greater<>());
        least = scores[vocabulary - 1];
    }
    auto lexicon = pronunciationsOfKnownWords(contentsOf(dictionary), [&](std::string_view word) {
        const std::string name(word);
        const auto id = ngram_wid(model, name.c_str());
        return id != ngram_unknown_wid(model) && (!least || score(id) >= *least);
    });
    if (lexicon.empty())
        throw std::runtime_error("the speech model's dictionary has no word of its language model: " + dictionary.string());
    return lexicon;
}

const char* const searchName = "words";

const Log decoderLog("com.scrivet.mac", "speech");

// The search keeps its table of word ends at the size of the longest utterance it decoded, about
// 0.35 MB a second of speech: after a longer one it is made again (a fifth of a second of one core).
constexpr std::size_t longUtteranceSamples = 20 * 16'000;

class PocketsphinxDecoder final : public SpeechDecoder {
public:
    PocketsphinxDecoder(const SpeechModelFiles& files, std::size_t vocabulary, const LanguageModelMaker& make) {
        const auto hmm = files.acousticModel.string();
        // The engine's own log goes nowhere: it writes several hundred lines per load. Narrower search
        // beams than the engine's defaults halve the decoding time (about 0.25 s of one core per second
        // of speech instead of 0.45) at no loss of accuracy measured on synthetic speech, so decoding
        // keeps up on a two-core machine beside the capture and the app. The words come from the
        // first pass alone: the second and third passes only refine the final words at the end of an
        // utterance, which a take never waits for, and hold their own lattices of the whole take.
        config_.reset(cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-maxhmmpf", "2000", "-maxwpf", "5",
                                  "-pl_window", "5", "-fwdflat", "no", "-bestpath", "no", "-logfn", "/dev/null",
                                  static_cast<const char*>(nullptr)));
        if (!config_) throw std::runtime_error("the speech model's settings were refused");
        // The acoustic model first, with no words yet; then the language model, then only the
        // dictionary's words of its vocabulary.
        decoder_.reset(ps_init(config_.get()));
        if (!decoder_) throw std::runtime_error("the speech model could not be loaded from " + hmm);
        const bool cut = readCutDownLanguageModel(files, vocabulary, make);
        if (!cut) words_ = readLanguageModel(config_.get(), ps_get_logmath(decoder_.get()), files.languageModel);
        // The cut-down model holds only the words to listen for.
        const auto lexicon = lexiconOf(words_.get(), files.dictionary, cut ? 0 : vocabulary);
        {
            const MemoryFile file(lexicon);
            if (ps_load_dict(decoder_.get(), file.path().c_str(), nullptr, nullptr) != 0)
                throw std::runtime_error("the speech model's dictionary could not be loaded from " + files.dictionary.string());
        }
        if (!makeSearch())
            throw std::runtime_error("the speech model's search could not be made from " + files.languageModel.string());
    }
    ~PocketsphinxDecoder() override {
        if (inUtterance_) ps_end_utt(decoder_.get());
    }
    PocketsphinxDecoder(const PocketsphinxDecoder&) = delete;
    PocketsphinxDecoder& operator=(const PocketsphinxDecoder&) = delete;

    void startUtterance() override {
        if (inUtterance_) endUtterance();
        inUtterance_ = searchMade_ && ps_start_utt(decoder_.get()) == 0;
        utteranceSamples_ = 0;
    }
    void process(std::span<const std::int16_t> samples) override {
        if (!inUtterance_ || samples.empty()) return;
        ps_process_raw(decoder_.get(), samples.data(), samples.size(), FALSE, FALSE);
        utteranceSamples_ += samples.size();
    }
    std::string hypothesis() override {
        if (!inUtterance_) return {};
        return text(ps_get_hyp(decoder_.get(), nullptr));
    }
    std::string endUtterance() override {
        if (!inUtterance_) return {};
        inUtterance_ = false;
        ps_end_utt(decoder_.get());
        auto words = text(ps_get_hyp(decoder_.get(), nullptr));
        if (utteranceSamples_ > longUtteranceSamples && !makeSearch()) decoderLog.error("event=speech_search_failed");
        return words;
    }

private:
    bool readCutDownLanguageModel(const SpeechModelFiles& files, std::size_t vocabulary, const LanguageModelMaker& make) {
        if (!files.cache || vocabulary == 0) return false;
        const auto file = LanguageModelCache{*files.cache}.modelFor(files.languageModel, vocabulary, make);
        if (!file) return false;
        words_.reset(ngram_model_read(config_.get(), file->c_str(), NGRAM_BIN, ps_get_logmath(decoder_.get())));
        if (!words_) decoderLog.error("event=speech_language_model_unreadable " + Log::kv("file", file->string()));
        return words_ != nullptr;
    }

    // The search over the lexicon and the language model, made anew (it holds its own reference to
    // the model, and the decoder's current search must be set to it). Without it no utterance starts.
    bool makeSearch() {
        searchMade_ = ps_set_lm(decoder_.get(), searchName, words_.get()) == 0 && ps_set_search(decoder_.get(), searchName) == 0;
        return searchMade_;
    }

    static std::string text(const char* hypothesis) { return hypothesis ? std::string(hypothesis) : std::string(); }

    // The decoder goes before the settings it reads.
    std::unique_ptr<cmd_ln_t, ConfigFree> config_;
    std::unique_ptr<ps_decoder_t, DecoderFree> decoder_;
    LanguageModel words_;
    bool searchMade_ = false;
    bool inUtterance_ = false;
    std::size_t utteranceSamples_ = 0;
};

} // namespace

std::unique_ptr<SpeechDecoder> loadPocketsphinxDecoder(const SpeechModelFiles& files, std::size_t vocabulary,
                                                       const LanguageModelMaker& make) {
    return std::make_unique<PocketsphinxDecoder>(files, vocabulary, make);
}

std::string pocketsphinxLexicon(const SpeechModelFiles& files, std::size_t vocabulary) {
    const auto config = pocketsphinx::quietConfig();
    const auto logmath = pocketsphinx::logmathOf(config.get());
    const auto model = readLanguageModel(config.get(), logmath.get(), files.languageModel);
    return lexiconOf(model.get(), files.dictionary, vocabulary);
}

} // namespace scrivet
