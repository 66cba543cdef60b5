/*
 * Keeps uploaded objects in memory, by user and then by bucket path, and serves them through one
 * wildcard route per bucket. A request is resolved to its user first; then, under the state's
 * mutex, its method decides whether the object is stored, read or removed. The public methods work
 * on the same map under the same lock, so a test can seed what a client downloads and inspect what
 * it uploaded.
 */
#include "Support/TestBackend/TestBackendStorage.hpp"

#include <nlohmann/json.hpp>

#include <mutex>

namespace scrivet::test {

struct TestStorageBackend::State {
    mutable std::mutex mutex;
    struct Object {
        std::string bytes;
        std::string contentType;
    };
    std::map<std::string, std::map<std::string, Object>> objects; // user → bucket path → object
    // Shared by all users and buckets; empty means that downloads come from the stored objects.
    std::optional<ScriptedResponse> downloadReply;
};

namespace {

constexpr std::string_view objectPrefix = "/storage/v1/object/";

// The HTTP status and the "statusCode" in the body are separate: a duplicate is sent as HTTP 400
// with "409" inside, so a client has to read the body to tell the cases apart.
ScriptedResponse error(int status, std::string_view statusCode, std::string_view name, std::string_view message) {
    return ScriptedResponse::json(
        status, nlohmann::json{{"statusCode", statusCode}, {"error", name}, {"message", message}}.dump());
}

} // namespace

TestStorageBackend::TestStorageBackend(TestBackend& backend, TestAuthBackend& auth, std::vector<std::string> buckets)
    : state_(std::make_shared<State>()) {
    auto state = state_;
    auto resolve = auth.resolver();
    for (const auto& bucket : buckets) {
        backend.route("*", std::string(objectPrefix) + bucket + "/*", [state, resolve](const RecordedRequest& request) {
            // Done before the lock is taken, so the auth backend is not called while the storage
            // mutex is held.
            auto user = resolve(request);
            if (!user) return error(400, "403", "Unauthorized", "invalid signature");
            // The bucket stays in the key: "/storage/v1/object/clips/a.wav" is stored as
            // "clips/a.wav", the form put() and the readers expect.
            const std::string path = request.path.substr(objectPrefix.size());
            std::lock_guard guard(state->mutex);
            auto& objects = state->objects[*user];
            auto it = objects.find(path);
            if (request.method == "POST") {
                // Only the exact value "true" allows overwriting. The stored bytes and type are
                // untouched by a refusal.
                if (it != objects.end() && request.header("x-upsert").value_or("") != "true")
                    return error(400, "409", "Duplicate", "The resource already exists");
                objects[path] = {request.body, request.header("Content-Type").value_or("")};
                return ScriptedResponse::json(200, nlohmann::json{{"Key", path}}.dump());
            }
            // Placed before the missing-object test, so the override also answers downloads of
            // objects that do not exist; a request without a valid user has already been refused.
            if (request.method == "GET" && state->downloadReply) return *state->downloadReply;
            // Covers every method left at this point, so an unsupported method gets its 405 only
            // when the object exists.
            if (it == objects.end()) return error(400, "404", "not_found", "Object not found");
            if (request.method == "GET") {
                auto reply = ScriptedResponse::text(200, it->second.bytes);
                // Replaces the whole header list, so the stored type is not sent beside one set by
                // text().
                reply.headers = {{"Content-Type", it->second.contentType}};
                return reply;
            }
            if (request.method == "DELETE") {
                objects.erase(it);
                return ScriptedResponse::json(200, R"({"message":"Successfully deleted"})");
            }
            return error(405, "405", "method_not_allowed", "Method not allowed");
        });
    }
}

// Overwrites without the upsert test, and the path is not checked against the routed buckets.
void TestStorageBackend::put(const std::string& userId, const std::string& bucketPath, std::string bytes) {
    std::lock_guard guard(state_->mutex);
    state_->objects[userId][bucketPath] = {std::move(bytes), "application/octet-stream"};
}

std::optional<std::string> TestStorageBackend::object(const std::string& userId, const std::string& bucketPath) const {
    std::lock_guard guard(state_->mutex);
    auto user = state_->objects.find(userId);
    if (user == state_->objects.end()) return std::nullopt;
    auto it = user->second.find(bucketPath);
    return it == user->second.end() ? std::nullopt : std::optional<std::string>(it->second.bytes);
}

// Counts the user's objects across all buckets.
std::size_t TestStorageBackend::objectCount(const std::string& userId) const {
    std::lock_guard guard(state_->mutex);
    auto user = state_->objects.find(userId);
    return user == state_->objects.end() ? 0 : user->second.size();
}

// An upload without the header gives an empty string, an absent object gives nothing, and a seeded
// object reports "application/octet-stream".
std::optional<std::string> TestStorageBackend::contentType(const std::string& userId, const std::string& bucketPath) const {
    std::lock_guard guard(state_->mutex);
    auto user = state_->objects.find(userId);
    if (user == state_->objects.end()) return std::nullopt;
    auto it = user->second.find(bucketPath);
    return it == user->second.end() ? std::nullopt : std::optional<std::string>(it->second.contentType);
}

void TestStorageBackend::answerDownloads(std::optional<ScriptedResponse> reply) {
    std::lock_guard guard(state_->mutex);
    state_->downloadReply = std::move(reply);
}

} // namespace scrivet::test
