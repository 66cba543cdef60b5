#pragma once
// Note refinement over the backend's refine function: the Slate's refine action, the automatic
// transform of a live take (both over the session manager) and of a durable take (over the take's own
// token source).
//
// Thread safety: like SlateRefiner, any thread; no mutable state.

#include "ScrivetMac/Controller/PostTakeHooks.hpp"

#include "ScrivetCore/Backend/SlateRefiner.hpp"

#include <memory>

namespace scrivet {

class BackendNoteRefiner final : public NoteRefiner {
public:
    // `clock` outlives the refiner.
    BackendNoteRefiner(SupabaseConfig config, std::shared_ptr<TokenProvider> tokens, std::shared_ptr<HttpClient> http,
                       Clock& clock);

    // The refined text as the backend sent it; throws SlateRefiner's errors (RefineFailed for a refusal
    // or a blank text).
    std::string refine(const std::string& text, const std::optional<std::string>& instruction,
                       const std::optional<std::string>& transform, const std::optional<DestinationContext>& context,
                       const CancelToken& token) override;

private:
    SlateRefiner refiner_;
};

} // namespace scrivet
