/*
 * Answers each term request with an empty proposal list, echoing the request's learning contract
 * when it has one, unless a test has scripted other replies.
 */
#include "Support/TestBackend/TestBackendTerms.hpp"

#include <nlohmann/json.hpp>

namespace scrivet::test {

namespace {

// No proposals, and the request's learning contract acknowledged.
ScriptedResponse acknowledgement(const RecordedRequest& request) {
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    nlohmann::json members = {{"proposals", nlohmann::json::array()}};
    // A body that cannot be parsed is a discarded value, not an exception, so it fails the object
    // test.
    if (body.is_object() && body.contains("learningContract")) members["learningContract"] = body["learningContract"];
    return TestTermsBackend::answer(members);
}

} // namespace

TestTermsBackend::TestTermsBackend(TestBackend& backend) : route_(backend, "POST", path, acknowledgement) {}

ScriptedResponse TestTermsBackend::answer(const nlohmann::json& members) {
    return ScriptedResponse::json(200, members.dump());
}

} // namespace scrivet::test
