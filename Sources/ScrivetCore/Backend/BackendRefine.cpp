#include "ScrivetCore/Backend/SlateRefiner.hpp"

#include "ScrivetCore/Support/Json.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <nlohmann/json.hpp>

namespace scrivet {

HttpResponse BackendProvider::postJSONWithRefresh(std::string_view name, const std::string& body,
                                                  std::chrono::milliseconds timeout, std::size_t maxBodyBytes,
                                                  CancelToken token) const {
    auto build = [&](const std::string& bearer) {
        HttpRequest request = functionRequest("POST", name, bearer, timeout);
        request.headers.push_back({"Content-Type", "application/json"});
        request.body = body;
        return request;
    };
    Reply reply = sendWithRefresh(build, tokens_->accessToken(token), false, token, maxBodyBytes);
    const bool accepted = reply.response.status >= 200 && reply.response.status <= 299;
    if (reply.bodyTooLarge && accepted)
        throw ScrivetError::decoding("the reply of " + std::string(name) + " is too large");
    return std::move(reply.response);
}

SlateRefiner::SlateRefiner(SupabaseConfig config, std::shared_ptr<TokenProvider> tokens,
                           std::shared_ptr<HttpClient> session)
    : backend_(std::move(config), std::move(tokens), std::move(session)) {}

std::string SlateRefiner::requestBody(const std::string& text, const std::optional<std::string>& instruction,
                                      const std::optional<std::string>& transform,
                                      const std::optional<DestinationContext>& context) {
    Json body = {{"text", text}};
    if (transform) body["transform"] = *transform;
    if (instruction) body["instruction"] = *instruction;
    if (context && context->isMeaningful()) {
        body["context"] = {{"kind", std::string(toRaw(context->kind))},
                           {"app", context->app},
                           {"field", context->field},
                           {"sample", context->sample}};
    }
    return dumpJson(body);
}

std::string SlateRefiner::readReply(std::string_view body) {
    if (body.size() > maximumReplyBytes || jsonValueCountBound(body) > maximumReplyValues)
        throw ScrivetError::decoding("the refinement reply is too large");
    const Json reply = parseJson(body);
    JsonField::requireObject(reply, "the refinement reply");
    std::string text = JsonField::string(reply, "text");
    if (Text::isBlank(text)) throw RefineFailed{};
    return text;
}

std::string SlateRefiner::refine(const std::string& text, const std::optional<std::string>& instruction,
                                 const std::optional<std::string>& transform,
                                 const std::optional<DestinationContext>& context, CancelToken token) const {
    const HttpResponse reply = backend_.postJSONWithRefresh(function, requestBody(text, instruction, transform, context),
                                                            timeout, maximumReplyBytes, token);
    if (reply.status < 200 || reply.status > 299) throw RefineFailed{};
    return readReply(reply.body);
}

} // namespace scrivet
