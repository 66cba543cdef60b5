#pragma once
// The user's saved transforms on the test backend: "rest/v1/user_transforms" for one account, as the
// table's REST interface answers. GET with "select", "order=sort_order.asc|desc" and "id=eq.<id>";
// POST of an array of rows, each given a new lower-case UUID "id", answered with the rows when
// "Prefer" asks for "return=representation" (201), else 201 without a body; PATCH and DELETE of the
// rows an "id=eq.<id>" filter matches, or of every row without a filter, as the real interface does
// (204). A filter value that is not a UUID answers 400 with the database's {"message"}; a request
// without "apikey" or a bearer token answers 401 {"message":"JWT expired"}. Replies can be scripted
// ahead of the table.

#include "Support/TestBackend/TestBackend.hpp"

#include <nlohmann/json.hpp>

#include <memory>
#include <vector>

namespace scrivet::test {

// Thread safety: seeding, scripting and reading may happen from any thread while the backend serves.
class TestTransformsBackend {
public:
    static constexpr const char* path = "/rest/v1/user_transforms";

    explicit TestTransformsBackend(TestBackend& backend);

    // Replaces the table's rows.
    void seed(std::vector<nlohmann::json> rows);
    std::vector<nlohmann::json> rows() const;
    // The next requests take these replies, in order, instead of reaching the table.
    void scriptNext(std::vector<ScriptedResponse> replies);
    // The requests to the table, in arrival order.
    std::vector<RecordedRequest> calls() const;

    struct State;

private:
    TestBackend& backend_;
    std::shared_ptr<State> state_;
};

} // namespace scrivet::test
