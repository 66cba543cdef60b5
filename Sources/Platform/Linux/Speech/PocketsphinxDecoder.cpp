#include "Platform/Linux/Speech/PocketsphinxDecoder.hpp"

#include <cstdlib>
#include <pocketsphinx.h>

#include <stdexcept>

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

namespace {

class PocketsphinxDecoder final : public SpeechDecoder {
public:
    explicit PocketsphinxDecoder(const SpeechModelFiles& files) {
        const auto hmm = files.acousticModel.string();
        const auto lm = files.languageModel.string();
        const auto dict = files.dictionary.string();
        // The engine's own log goes nowhere: it writes several hundred lines per load. Narrower search
        // beams than the engine's defaults halve the decoding time (about 0.25 s of one core per second
        // of speech instead of 0.45) at no loss of accuracy measured on synthetic speech, so decoding
        // keeps up on a two-core machine beside the capture and the app.
        config_ = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict",
                              dict.c_str(), "-maxhmmpf", "2000", "-maxwpf", "5", "-pl_window", "5", "-logfn",
                              "/dev/null", static_cast<const char*>(nullptr));
        if (!config_) throw std::runtime_error("the speech model's settings were refused");
        decoder_ = ps_init(config_);
        if (!decoder_) {
            cmd_ln_free_r(config_);
            throw std::runtime_error("the speech model could not be loaded from " + hmm);
        }
    }
    ~PocketsphinxDecoder() override {
        if (inUtterance_) ps_end_utt(decoder_);
        ps_free(decoder_);
        cmd_ln_free_r(config_);
    }
    PocketsphinxDecoder(const PocketsphinxDecoder&) = delete;
    PocketsphinxDecoder& operator=(const PocketsphinxDecoder&) = delete;

    void startUtterance() override {
        if (inUtterance_) ps_end_utt(decoder_);
        inUtterance_ = ps_start_utt(decoder_) == 0;
    }
    void process(std::span<const std::int16_t> samples) override {
        if (inUtterance_ && !samples.empty()) ps_process_raw(decoder_, samples.data(), samples.size(), FALSE, FALSE);
    }
    std::string hypothesis() override {
        if (!inUtterance_) return {};
        return text(ps_get_hyp(decoder_, nullptr));
    }
    std::string endUtterance() override {
        if (!inUtterance_) return {};
        inUtterance_ = false;
        ps_end_utt(decoder_);
        return text(ps_get_hyp(decoder_, nullptr));
    }

private:
    static std::string text(const char* hypothesis) { return hypothesis ? std::string(hypothesis) : std::string(); }

    cmd_ln_t* config_ = nullptr;
    ps_decoder_t* decoder_ = nullptr;
    bool inUtterance_ = false;
};

} // namespace

std::unique_ptr<SpeechDecoder> loadPocketsphinxDecoder(const SpeechModelFiles& files) {
    return std::make_unique<PocketsphinxDecoder>(files);
}

} // namespace scrivet
