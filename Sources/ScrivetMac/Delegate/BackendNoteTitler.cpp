/*
 * Adapts SlateTitler to the NoteTitler interface of the post-take hooks, converting one exception
 * type on the way out.
 */
#include "ScrivetMac/Delegate/BackendNoteTitler.hpp"

namespace scrivet {

BackendNoteTitler::BackendNoteTitler(SupabaseConfig config, std::shared_ptr<TokenProvider> tokens,
                                     std::shared_ptr<HttpClient> http, Clock& clock)
    : titler_(std::move(config), std::move(tokens), std::move(http), clock) {}

std::string BackendNoteTitler::title(const std::string& text, const CancelToken& token) {
    try {
        return titler_.title(text, token);
    } catch (const SlateTitler::TitleFailed&) {
        // Callers can catch this without knowing SlateTitler; other exceptions pass through
        // unchanged.
        throw TitleFailed{};
    }
}

} // namespace scrivet
