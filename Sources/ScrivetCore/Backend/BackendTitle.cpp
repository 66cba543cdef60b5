/*
 * Asks the backend for a title for a text and returns it trimmed. A status outside 200 to 299 and
 * a reply without a string title both end in TitleFailed.
 */
#include "ScrivetCore/Backend/SlateTitler.hpp"

#include "ScrivetCore/Support/Json.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <nlohmann/json.hpp>

namespace scrivet {

SlateTitler::SlateTitler(SupabaseConfig config, std::shared_ptr<TokenProvider> tokens,
                         std::shared_ptr<HttpClient> session)
    : backend_(std::move(config), std::move(tokens), std::move(session)) {}

std::string SlateTitler::readReply(std::string_view body) {
    // Both limits are checked on the raw text, before the parser builds a tree from it.
    if (body.size() > maximumReplyBytes || jsonValueCountBound(body) > maximumReplyValues) throw TitleFailed{};
    Json reply;
    try {
        reply = parseJson(body);
    } catch (const std::exception&) {
        throw TitleFailed{};
    }
    if (!reply.is_object()) throw TitleFailed{};
    const auto found = reply.find("title");
    if (found == reply.end() || !found->is_string()) throw TitleFailed{};
    // A title of blanks only comes back as an empty string and is not treated as a failure.
    return Text::trimmed(found->get<std::string>());
}

std::string SlateTitler::title(const std::string& text, CancelToken token) const {
    const HttpResponse reply = backend_.postJSONWithRefresh(function, dumpJson(Json{{"text", text}}), timeout,
                                                            maximumReplyBytes, token);
    if (reply.status < 200 || reply.status > 299) throw TitleFailed{};
    return readReply(reply.body);
}

} // namespace scrivet
