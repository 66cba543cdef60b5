#pragma once
// Owners of the speech engine's objects, for this module's sources alone (they include the engine's
// headers, which stay out of the module's interface).

#include <pocketsphinx.h>
#include <sphinxbase/err.h>
#include <sphinxbase/ngram_model.h>

#include <memory>
#include <stdexcept>

namespace scrivet::pocketsphinx {

struct ConfigFree {
    void operator()(cmd_ln_t* config) const { cmd_ln_free_r(config); }
};
struct LogmathFree {
    void operator()(logmath_t* logmath) const { logmath_free(logmath); }
};
struct LanguageModelFree {
    void operator()(ngram_model_t* model) const { ngram_model_free(model); }
};

using Config = std::unique_ptr<cmd_ln_t, ConfigFree>;
using Logmath = std::unique_ptr<logmath_t, LogmathFree>;
using LanguageModel = std::unique_ptr<ngram_model_t, LanguageModelFree>;

// The engine's default settings, its log going nowhere (several hundred lines a load; the log is the
// engine's one for the whole process, which the app never shows).
inline Config quietConfig() {
    err_set_logfp(nullptr);
    Config config(cmd_ln_init(nullptr, ps_args(), TRUE, "-logfn", "/dev/null", static_cast<const char*>(nullptr)));
    if (!config) throw std::runtime_error("the speech model's settings were refused");
    return config;
}

// The log arithmetic of `config`'s log base, as the decoder makes it.
inline Logmath logmathOf(cmd_ln_t* config) {
    return Logmath(logmath_init(static_cast<float64>(cmd_ln_float32_r(config, "-logbase")), 0, FALSE));
}

} // namespace scrivet::pocketsphinx
