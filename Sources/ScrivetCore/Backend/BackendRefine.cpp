// The Slate's two backend functions over the client's request frame: note refinement and note titles.

#include "ScrivetCore/Backend/SlateRefiner.hpp"
#include "ScrivetCore/Backend/SlateTitler.hpp"

#include "ScrivetCore/Support/Json.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <nlohmann/json.hpp>

namespace scrivet {

namespace {

// The string `member` of a reply object, refused with ScrivetError decoding (naming `what`) unless the
// body is a JSON object within the bounds holding a string under that name.
std::string replyString(std::string_view body, std::string_view member, const std::string& what,
                        std::size_t maxBytes, std::size_t maxValues) {
    // Both bounds are checked before parsing, so a small but dense body cannot grow into a large
    // parsed form. The size comes first, which spares an oversized body the count.
    if (body.size() > maxBytes || jsonValueCountBound(body) > maxValues)
        throw ScrivetError::decoding(what + " is too large");
    const Json reply = parseJson(body);
    JsonField::requireObject(reply, what);
    return JsonField::string(reply, member);
}

} // namespace

// The request is built anew for each send, with its own copy of the body, so the resend after a
// 401 carries the full content and differs only in its token.
HttpResponse BackendProvider::postJSONWithRefresh(std::string_view name, const std::string& body,
                                                  std::chrono::milliseconds timeout, std::size_t maxBodyBytes,
                                                  CancelToken token) const {
    auto build = [&](const std::string& bearer) {
        HttpRequest request = functionRequest("POST", name, bearer, timeout);
        request.headers.push_back({"Content-Type", "application/json"});
        request.body = body;
        return request;
    };
    // Sent as a plain call (false): a cancelled transfer stays a CancellationError instead of
    // becoming a ScrivetError.
    Reply reply = sendWithRefresh(build, tokens_->accessToken(token), false, token, maxBodyBytes);
    const bool accepted = reply.response.status >= 200 && reply.response.status <= 299;
    // Only an accepted reply is refused for its size. For a 500 with a huge body the status is
    // what matters, so it is returned with the body empty and the caller can still report the
    // status.
    if (reply.bodyTooLarge && accepted)
        throw ScrivetError::decoding("the reply of " + std::string(name) + " is too large");
    return std::move(reply.response);
}

SlateRefiner::SlateRefiner(SupabaseConfig config, std::shared_ptr<TokenProvider> tokens,
                           std::shared_ptr<HttpClient> session, Clock& clock)
    : backend_(std::move(config), std::move(tokens), std::move(session), clock) {}

// Options that are not given are left out of the object, not written as null. An instruction that
// is given but empty is still sent, since only its presence is tested.
std::string SlateRefiner::requestBody(const std::string& text, const std::optional<std::string>& instruction,
                                      const std::optional<std::string>& transform,
                                      const std::optional<DestinationContext>& context) {
    Json body = {{"text", text}};
    if (transform) body["transform"] = *transform;
    if (instruction) body["instruction"] = *instruction;
    // A context that is present but not meaningful is dropped whole, so the body then looks the
    // same as with no context.
    if (context && context->isMeaningful()) {
        body["context"] = {{"kind", std::string(toRaw(context->kind))},
                           {"app", context->app},
                           {"field", context->field},
                           {"sample", context->sample}};
    }
    return dumpJson(body);
}

// Blank text counts as a failed refinement, so a caller never replaces a note with nothing. Other
// text is returned exactly as received, with its outer white space.
std::string SlateRefiner::readReply(std::string_view body) {
    std::string text = replyString(body, "text", "the refinement reply", maximumReplyBytes, maximumReplyValues);
    if (Text::isBlank(text)) throw RefineFailed{};
    return text;
}

std::string SlateRefiner::refine(const std::string& text, const std::optional<std::string>& instruction,
                                 const std::optional<std::string>& transform,
                                 const std::optional<DestinationContext>& context, CancelToken token) const {
    const HttpResponse reply = backend_.postJSONWithRefresh(function, requestBody(text, instruction, transform, context),
                                                            timeout, maximumReplyBytes, token);
    // The status is tested before the body is read: a refused reply may have an empty or non-JSON
    // body, which would otherwise surface as a decoding error instead of RefineFailed.
    if (reply.status < 200 || reply.status > 299) throw RefineFailed{};
    return readReply(reply.body);
}

SlateTitler::SlateTitler(SupabaseConfig config, std::shared_ptr<TokenProvider> tokens,
                         std::shared_ptr<HttpClient> session, Clock& clock)
    : backend_(std::move(config), std::move(tokens), std::move(session), clock) {}

// Unlike the refinement text, the title is trimmed, and the test for emptiness comes after that: "
// Plan " gives "Plan", while a title of spaces alone throws TitleFailed.
std::string SlateTitler::readReply(std::string_view body) {
    std::string title =
        Text::trimmed(replyString(body, "title", "the title reply", maximumReplyBytes, maximumReplyValues));
    if (title.empty()) throw TitleFailed{};
    return title;
}

// Takes the same path as a refinement, with the note's text as the only input. A status outside
// 2xx throws TitleFailed, while token, transport and decoding errors pass through unchanged, so
// callers must expect both sorts.
std::string SlateTitler::title(const std::string& text, CancelToken token) const {
    const HttpResponse reply = backend_.postJSONWithRefresh(function, dumpJson(Json{{"text", text}}), timeout,
                                                            maximumReplyBytes, token);
    if (reply.status < 200 || reply.status > 299) throw TitleFailed{};
    return readReply(reply.body);
}

} // namespace scrivet
