// Durable operation actions (acknowledge, delete-take), the discovery of a take's operations, and
// the operation-ID echo check of every durable reply.

#include "ScrivetCore/Model/ASRRetryClassifier.hpp"
#include "ScrivetCore/Backend/BackendProvider.hpp"
#include "ScrivetCore/Net/Url.hpp"
#include "ScrivetCore/Support/Json.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <set>

namespace scrivet {
namespace {

constexpr std::chrono::milliseconds operationTimeout{30'000};

// Room for 1,024 operations of 256 values each.
constexpr std::size_t maximumDiscoveryValues = BackendProvider::maximumDiscoveredOperations * 256;

// A body kept for an error: the whole text when it is UTF-8, else empty.
std::string utf8Body(const std::string& body) { return Text::isValidUTF8(body) ? body : std::string(); }

} // namespace

// Checks the caller's identity before the reply. The operation ID is derived again from take ID
// and kind and compared with the one the identity carries, so an inconsistent identity fails
// whatever the server said. A wrong echo is a permanent failure on every status, retryable ones
// included.
void BackendProvider::validateOperationEcho(const HttpResponseHead* response, const ASRRequestIdentityHeaders& identity) {
    auto expected = ASRRequestIdentity::operationID(identity.takeID, identity.operationKind);
    if (!expected || *expected != identity.operationID)
        throw ASRPermanentTransportFailure("non-canonical durable operation identity");
    if (response == nullptr) throw ASRPermanentTransportFailure("durable response operation identity conflict");
    // Every echo counts: a reply naming this operation and another one belongs to neither.
    std::vector<std::string_view> echoes;
    for (const auto& header : response->headers)
        if (headerNameEquals(header.name, "X-Operation-Id")) echoes.push_back(header.value);
    if (!echoes.empty()) {
        // One matching echo accepts the reply whatever its status, which is left to the caller to
        // judge. The same ID sent in two headers fails, because the count must be one.
        if (echoes.size() == 1 && echoes.front() == *expected) return;
        throw ASRPermanentTransportFailure("durable response operation identity conflict");
    }
    // These replies may lack the echo. Returning lets operationAction report the status itself as
    // an ASRHTTPFailure; throwing here would turn a passing condition into a permanent failure.
    if (response->status == 401 || ASRRetryClassifier::isRetryableStatus(response->status)) return;
    throw ASRPermanentTransportFailure("durable response operation identity missing");
}

void BackendProvider::acknowledgeOperation(const ASRRequestIdentityHeaders& identity, CancelToken token) {
    // Passing the identity makes the reply subject to the echo check; deleteTake passes none, so
    // there the status alone decides.
    operationAction("acknowledge", identity.takeID, identity, token);
}

void BackendProvider::deleteTake(const std::string& takeID, CancelToken token) {
    // The derived ID is discarded; the call serves only to refuse an unusable take ID before a
    // token is fetched.
    if (!ASRRequestIdentity::operationID(takeID, "delete-take")) throw ScrivetError::invalidAudio("takeID must be a UUID");
    operationAction("delete-take", takeID, std::nullopt, token);
}

// Shared path of both actions: a POST with an empty body whose whole meaning is in its headers.
// Only 204 is success; any other status that gets past the echo check, 200 included, is thrown as
// an ASRHTTPFailure.
void BackendProvider::operationAction(std::string_view action, const std::string& takeID,
                                      const std::optional<ASRRequestIdentityHeaders>& identity, CancelToken token) {
    // Identity values that cannot be header lines could only fail in the transport, as a retryable
    // network error; they are no identity at all.
    if (identity && (!isValidHeaderValue(identity->takeID) || !isValidHeaderValue(identity->operationID) ||
                     !isValidHeaderValue(identity->operationKind) || !isValidHeaderValue(identity->inputDigest)))
        throw ASRPermanentTransportFailure("non-canonical durable operation identity");

    const std::string accessToken = tokens_->accessToken(token);
    // Takes the bearer as a parameter so that the same request can be built again with a new
    // token.
    auto build = [&](const std::string& bearer) {
        HttpRequest request = functionRequest("POST", "transcribe", bearer, operationTimeout);
        request.body = std::string();
        request.headers.push_back({"X-Operation-Action", std::string(action)});
        request.headers.push_back({"X-Take-Id", takeID});
        if (identity) {
            request.headers.push_back({"X-Operation-Id", identity->operationID});
            request.headers.push_back({"X-Input-Digest", identity->inputDigest});
            request.headers.push_back({"X-Operation-Kind", identity->operationKind});
        }
        return request;
    };
    const Reply reply = sendWithRefresh(build, accessToken, true, token, maximumDiscoveryBytes);
    // Runs before the status is read, so a 204 that names another operation does not count as this
    // one's success.
    if (identity) validateOperationEcho(&reply.response, *identity);
    if (reply.response.status == 204) return;
    throw ASRHTTPFailure(reply.response.status, utf8Body(reply.response.body),
                         ASRRetryClassifier::parseRetryAfter(reply.response.header("Retry-After"), clock_.now()));
}

DurableOperationDiscovery BackendProvider::discoverDurableOperations(const std::string& takeID, CancelToken token) {
    // One lower-case spelling is used for the query, the comparison with the reply and the derived
    // operation IDs, so the caller's letter case makes no difference.
    const std::string asked = Text::lowercased(takeID);
    if (!ASRRequestIdentity::operationID(asked, "discovery-validation"))
        throw ScrivetError::invalidAudio("takeID must be a UUID");

    const std::string accessToken = tokens_->accessToken(token);
    // The function's URL with its query replaced by the one item "take_id".
    std::optional<std::string> url = Url::appendingPathSegments(config_.url, {"functions", "v1", "transcribe"});
    if (url) url = Url::replacingQuery(*url, {{"take_id", asked}});
    if (!url) throw ScrivetError::network("could not build operation discovery URL");
    auto build = [&](const std::string& bearer) {
        HttpRequest request = functionRequest("GET", "transcribe", bearer, operationTimeout);
        // Only the address changes; the rest of the request stays as functionRequest made it.
        request.url = *url;
        return request;
    };
    const Reply reply = sendWithRefresh(build, accessToken, true, token, maximumDiscoveryBytes);
    const int status = reply.response.status;
    if (status < 200 || status > 299)
        throw ASRHTTPFailure(status, utf8Body(reply.response.body),
                             ASRRetryClassifier::parseRetryAfter(reply.response.header("Retry-After"), clock_.now()));
    // Comes after the status check, so an oversized error reply is still reported by its status
    // and Retry-After.
    if (reply.bodyTooLarge) throw ASRPermanentTransportFailure("operation discovery response is too large");

    return readDiscoveryReply(reply.response.body, asked);
}

DurableOperationDiscovery BackendProvider::readDiscoveryReply(std::string_view body, const std::string& asked) {
    // Bounds the number of values on the raw text, before decode builds anything from it; a body
    // within the byte limit can still hold a great many tiny values.
    if (jsonValueCountBound(body) > maximumDiscoveryValues)
        throw ASRPermanentTransportFailure("operation discovery response is too large");
    DurableOperationDiscovery discovery = DurableOperationDiscovery::decode(body);
    if (Text::lowercased(discovery.takeID) != asked || discovery.operations.size() > maximumDiscoveredOperations)
        throw ASRPermanentTransportFailure("operation discovery take identity conflict");
    std::set<std::string> kinds;
    std::set<std::string> ids;
    // Each kind and each ID may occur once, and each ID must be the one derived from the take and
    // its kind. A single bad entry refuses the whole reply: with two entries of one kind, the
    // second insert returns false and nothing is returned.
    for (const auto& operation : discovery.operations) {
        const bool newKind = kinds.insert(operation.operationKind).second;
        const bool newID = ids.insert(operation.operationID).second;
        auto expected = ASRRequestIdentity::operationID(asked, operation.operationKind);
        if (!newKind || !newID || !expected || *expected != operation.operationID)
            throw ASRPermanentTransportFailure("operation discovery identity conflict");
    }
    return discovery;
}

} // namespace scrivet
