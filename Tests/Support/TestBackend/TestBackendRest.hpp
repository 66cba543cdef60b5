#pragma once
// The hosted backend's REST tables on the test backend, stateful and per user (the user is the
// "sub" of the bearer token, resolved by the auth backend): GET with "select", "order",
// "limit", "offset", "updated_at=gt." and the keyset filter
// "or=(updated_at.gt."T",and(updated_at.eq."T",<key>.gt."K"))"; POST upserts by "on_conflict"
// (sent columns merged into the stored row with "Prefer: resolution=merge-duplicates"; a bulk
// upsert whose rows differ in their keys is refused with 400 and code "PGRST102"), each write
// stamping "updated_at" with microseconds and "+00:00"; PATCH with "<column>=eq.<value>";
// "rpc/<name>" answered by scripted handlers. Other queries: "<column>=eq.<text>", "<column>=neq.<text>"
// and a one-column "order=<column>.asc|desc"; a "limit" or "offset" that is not a decimal count
// answers 400. A row posted without its key column is an insert and gets a key.

#include "Support/TestBackend/TestBackend.hpp"
#include "Support/TestBackend/TestBackendAuth.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace scrivet::test {

// Thread safety: scripting and reading may happen from any thread while the backend serves.
class TestRestBackend {
public:
    // Serves `tables` under "/rest/v1/<table>", each keyed by its column.
    TestRestBackend(TestBackend& backend, TestAuthBackend& auth, std::map<std::string, std::string> tableKeys);

    // Writes `row` as the user would (merged by key, stamped); returns the stamped row.
    nlohmann::json write(const std::string& table, const std::string& userId, nlohmann::json row);
    std::vector<nlohmann::json> rows(const std::string& table, const std::string& userId) const;
    // Called on the server's thread after each GET of a table has been read, with the count so far.
    void onRead(std::function<void(int reads)> hook);
    // Called on the server's thread before each GET of a table is served, with the table and user (the
    // tables' lock not held: the hook may write).
    void beforeRead(std::function<void(const std::string& table, const std::string& userId)> hook);
    // Called after every write (REST or write()) with the table and user.
    void onWrite(std::function<void(const std::string& table, const std::string& userId)> hook);
    // The write request to `table` after `after` successful ones answers `reply` and writes nothing;
    // once.
    void failWrite(const std::string& table, int after, ScriptedResponse reply);
    void routeRpc(const std::string& name, std::function<ScriptedResponse(const nlohmann::json& body)> handler);

    struct State;

private:
    TestBackend& backend_;
    std::shared_ptr<State> state_;
};

} // namespace scrivet::test
