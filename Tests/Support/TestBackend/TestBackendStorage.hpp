#pragma once
// The hosted backend's object storage on the test backend: "/storage/v1/object/<bucket>/<path>"
// for the buckets given, per user (the bearer token's "sub"). POST stores the body (an existing
// object without "x-upsert: true" is refused with 400 "Duplicate" and "statusCode" "409"); GET
// answers the bytes; DELETE removes the object, and a missing one answers 400 with "statusCode"
// "404", "error" "not_found" and "message" "Object not found".

#include "Support/TestBackend/TestBackend.hpp"
#include "Support/TestBackend/TestBackendAuth.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace scrivet::test {

// Thread safety: seeding and reading may happen from any thread while the backend serves.
class TestStorageBackend {
public:
    TestStorageBackend(TestBackend& backend, TestAuthBackend& auth, std::vector<std::string> buckets);

    void put(const std::string& userId, const std::string& bucketPath, std::string bytes);
    std::optional<std::string> object(const std::string& userId, const std::string& bucketPath) const;
    std::size_t objectCount(const std::string& userId) const;
    // The Content-Type of the object's last upload.
    std::optional<std::string> contentType(const std::string& userId, const std::string& bucketPath) const;
    // While set, every download (GET) answers this reply instead of the stored bytes.
    void answerDownloads(std::optional<ScriptedResponse> reply);

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace scrivet::test
