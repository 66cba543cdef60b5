/*
 * Adapts SlateRefiner to the NoteRefiner interface of the post-take hooks. Arguments go through as
 * given, and nothing is caught here, so a caller meets SlateRefiner's own exception types, unlike
 * with the titler.
 */
#include "ScrivetMac/Delegate/BackendNoteRefiner.hpp"

namespace scrivet {

BackendNoteRefiner::BackendNoteRefiner(SupabaseConfig config, std::shared_ptr<TokenProvider> tokens,
                                       std::shared_ptr<HttpClient> http, Clock& clock)
    : refiner_(std::move(config), std::move(tokens), std::move(http), clock) {}

std::string BackendNoteRefiner::refine(const std::string& text, const std::optional<std::string>& instruction,
                                       const std::optional<std::string>& transform,
                                       const std::optional<DestinationContext>& context, const CancelToken& token) {
    return refiner_.refine(text, instruction, transform, context, token);
}

} // namespace scrivet
