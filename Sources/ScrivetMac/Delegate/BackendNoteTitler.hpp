#pragma once
// The Slate's automatic titles over the backend's title function: the post-take hooks' title client,
// made once per process on the first request while an account is signed in.
//
// Thread safety: like SlateTitler, any thread; no mutable state.

#include "ScrivetMac/Controller/PostTakeHooks.hpp"

#include "ScrivetCore/Backend/SlateTitler.hpp"

#include <memory>

namespace scrivet {

class BackendNoteTitler final : public NoteTitler {
public:
    // `tokens` is the session manager, so each request carries the account signed in at that time.
    // `clock` outlives the titler.
    BackendNoteTitler(SupabaseConfig config, std::shared_ptr<TokenProvider> tokens, std::shared_ptr<HttpClient> http,
                      Clock& clock);

    // The trimmed title; TitleFailed when the backend refused or gave none, else what failed the request.
    std::string title(const std::string& text, const CancelToken& token) override;

private:
    SlateTitler titler_;
};

} // namespace scrivet
