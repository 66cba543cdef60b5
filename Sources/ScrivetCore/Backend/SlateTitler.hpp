#pragma once
// The client of the backend's note titles: a note's text in, a short title out. When to ask and what
// to do with the answer is the Slate store's (automatic titles).

#include "ScrivetCore/Account/TokenProvider.hpp"
#include "ScrivetCore/Backend/BackendProvider.hpp"
#include "ScrivetCore/Net/HttpClient.hpp"

#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

namespace scrivet {

// Thread safety: holds no mutable state; concurrent calls on one instance are independent.
class SlateTitler {
public:
    // The service refused the text (a status outside 2xx, or 401 after the refreshed token) or
    // answered with a blank title.
    struct TitleFailed : std::exception {
        const char* what() const noexcept override { return "no title"; }
    };

    static constexpr std::string_view function = "title-note";
    static constexpr std::chrono::seconds timeout{30};
    // A title is a few words; the reply object is tiny. Anything near this bound is not a title.
    static constexpr std::size_t maximumReplyBytes = 64 * 1024;
    static constexpr std::size_t maximumReplyValues = 1'024;

    // `clock` is the backend client's; it outlives the titler.
    SlateTitler(SupabaseConfig config, std::shared_ptr<TokenProvider> tokens, std::shared_ptr<HttpClient> session,
                Clock& clock);

    // One POST of {"text": text} to functions/v1/title-note, resent once with a refreshed token after
    // a 401. Returns the reply's "title" trimmed of white space and newlines. Throws the token
    // source's errors (nothing is sent without a token), ScrivetError timeout or network for a failed
    // transfer (CancellationError when `token` stopped it), TitleFailed for a status outside 2xx or a
    // blank title, and ScrivetError decoding for a 2xx body that is not an object with a string
    // "title" (or is above the byte bound).
    std::string title(const std::string& text, CancelToken token = {}) const;

    // The trimmed "title" of a 2xx reply body: ScrivetError decoding unless it is a JSON object with
    // a string "title" (bodies above the byte or value bounds included); TitleFailed for a blank one.
    static std::string readReply(std::string_view body);

private:
    BackendProvider backend_;
};

} // namespace scrivet
