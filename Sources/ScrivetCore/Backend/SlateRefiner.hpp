#pragma once
// The client of the backend's text refinement: a note, a selection or a take rewritten by a transform
// name and/or a free instruction, for a destination field when one is known.

#include "ScrivetCore/Account/TokenProvider.hpp"
#include "ScrivetCore/Backend/BackendProvider.hpp"
#include "ScrivetCore/Model/DestinationContext.hpp"
#include "ScrivetCore/Net/HttpClient.hpp"

#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace scrivet {

// Thread safety: holds no mutable state; concurrent calls on one instance are independent.
class SlateRefiner {
public:
    // The service refused the text (a status outside 2xx, or 401 after the refreshed token) or
    // answered with a blank text.
    struct RefineFailed : std::exception {
        const char* what() const noexcept override { return "the refinement failed"; }
    };

    static constexpr std::string_view function = "refine-note";
    static constexpr std::chrono::seconds timeout{30};
    // A refined note is text of a few dozen KiB at most; 4 MiB leaves room for very long notes.
    static constexpr std::size_t maximumReplyBytes = 4 * 1024 * 1024;
    // The reply is one object with a few members; the bound keeps a dense body's parsed form small.
    static constexpr std::size_t maximumReplyValues = 65'536;

    // `clock` is the backend client's; it outlives the refiner.
    SlateRefiner(SupabaseConfig config, std::shared_ptr<TokenProvider> tokens, std::shared_ptr<HttpClient> session,
                 Clock& clock);

    // One POST of functions/v1/refine-note, resent once with a refreshed token after a 401. Returns
    // the reply's "text" exactly as received. Throws the token source's errors (nothing is sent
    // without a token), ScrivetError timeout or network for a failed transfer (CancellationError when
    // `token` stopped it), RefineFailed for a status outside 2xx or a blank text, and ScrivetError
    // decoding for a 2xx body that is not an object with a string "text".
    std::string refine(const std::string& text, const std::optional<std::string>& instruction,
                       const std::optional<std::string>& transform, const std::optional<DestinationContext>& context,
                       CancelToken token = {}) const;

    // The compact JSON body: "text" always, "transform" and "instruction" when given (empty ones
    // too), "context" when given with a known kind.
    static std::string requestBody(const std::string& text, const std::optional<std::string>& instruction,
                                   const std::optional<std::string>& transform,
                                   const std::optional<DestinationContext>& context);
    // The refined text of a 2xx reply body: ScrivetError decoding unless it is a JSON object with a
    // string "text" (bodies above the byte or value bounds included); RefineFailed for a blank text.
    static std::string readReply(std::string_view body);

private:
    BackendProvider backend_;
};

} // namespace scrivet
