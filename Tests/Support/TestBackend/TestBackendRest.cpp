/*
 * Keeps account tables in memory, per table and user, and serves them over a small part of the
 * PostgREST dialect. A request is first resolved to its user, so it reaches that user's rows
 * alone; a GET then sorts, filters and pages them, while POST and PATCH change them and stamp
 * "updated_at". Routes and direct calls share one State behind one mutex. Hooks are copied under
 * that lock and called after it is released, so a hook can call back into the backend without a
 * deadlock.
 */
#include "Support/TestBackend/TestBackendRest.hpp"

#include "ScrivetCore/Net/HttpClient.hpp"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string_view>
#include <tuple>
#include <unordered_map>

namespace scrivet::test {

namespace {

// Splits at "&" and then at the first "=", decoding only afterwards, so an encoded "&" or "="
// stays inside its value. "limit=5&offset=10" gives ("limit", "5") and ("offset", "10"); an item
// without "=" gets an empty value.
std::vector<std::pair<std::string, std::string>> queryItems(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> items;
    std::size_t start = 0;
    while (start <= query.size() && !query.empty()) {
        auto end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        auto item = query.substr(start, end - start);
        auto eq = item.find('=');
        items.emplace_back(percentDecoded(item.substr(0, eq)),
                           eq == std::string_view::npos ? "" : percentDecoded(item.substr(eq + 1)));
        start = end + 1;
    }
    return items;
}

// The double-quoted values of a logic tree, unescaped, in order.
std::vector<std::string> quotedValues(std::string_view tree) {
    // Only what stands between quotes is collected, so operators and column names drop out:
    // (a.gt."x",and(a.eq."x",b.gt."y")) gives x, x, y. A backslash makes the next character
    // literal, so an escaped quote does not end the value.
    std::vector<std::string> values;
    for (std::size_t i = 0; i < tree.size(); ++i) {
        if (tree[i] != '"') continue;
        std::string value;
        for (++i; i < tree.size() && tree[i] != '"'; ++i) {
            if (tree[i] == '\\' && i + 1 < tree.size()) ++i;
            value.push_back(tree[i]);
        }
        values.push_back(std::move(value));
    }
    return values;
}

std::string text(const nlohmann::json& row, const std::string& key) {
    auto it = row.find(key);
    return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The text member of a row without copying it; empty when absent or not text.
std::string_view textView(const nlohmann::json& row, const std::string& key) {
    // The view points into the row itself, so it must not outlive the row or a change to it; the
    // GET route uses it with the lock held.
    auto it = row.find(key);
    return it != row.end() && it->is_string() ? std::string_view(it->get_ref<const std::string&>()) : std::string_view();
}

ScriptedResponse restReply(int status, const nlohmann::json& body) { return ScriptedResponse::json(status, body.dump()); }

// A GET works on the stored rows in place and copies only the page it answers.
using RowRefs = std::vector<const nlohmann::json*>;

// "<column>.asc" or "<column>.desc" on the column's JSON value.
void sortByOrder(RowRefs& rows, const std::string& order) {
    const auto column = order.substr(0, order.find('.'));
    const bool descending = order.ends_with(".desc");
    // A missing column counts as JSON null, which sorts before other types: such rows come first
    // ascending and last descending. The stable sort leaves equal rows in the order they arrived
    // in.
    static const nlohmann::json absent;
    std::stable_sort(rows.begin(), rows.end(), [&](const auto* a, const auto* b) {
        const auto x = a->find(column), y = b->find(column);
        const auto& left = x != a->end() ? *x : absent;
        const auto& right = y != b->end() ? *y : absent;
        return descending ? right < left : left < right;
    });
}

// The filters "<column>=eq.<text>" and "<column>=neq.<text>" on text columns.
void keepMatching(RowRefs& rows, const std::string& column, const std::string& filter) {
    // A column that is absent or not text reads as empty, so "neq.x" keeps such a row and "eq.x"
    // drops it. A filter with another operator leaves the rows as they are.
    if (filter.starts_with("eq."))
        std::erase_if(rows, [&](const auto* r) { return textView(*r, column) != std::string_view(filter).substr(3); });
    else if (filter.starts_with("neq."))
        std::erase_if(rows, [&](const auto* r) { return textView(*r, column) == std::string_view(filter).substr(4); });
}

// A count of the query ("limit", "offset"); nothing when it is not a plain decimal number.
std::optional<std::size_t> countOf(const std::string& value) {
    // Nine digits at most keep the number below one billion, so stoul cannot overflow; signs,
    // spaces and an empty value are refused.
    if (value.empty() || value.size() > 9 || value.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return static_cast<std::size_t>(std::stoul(value));
}

bool sameKeys(const nlohmann::json& a, const nlohmann::json& b) {
    // With equal sizes, finding each key of one object in the other is enough to prove the sets
    // equal.
    if (!a.is_object() || !b.is_object() || a.size() != b.size()) return false;
    for (const auto& [key, value] : a.items())
        if (!b.contains(key)) return false;
    return true;
}

} // namespace

// The routes hold this by shared_ptr, so it lives as long as they do. The index must change
// together with tables: it maps a row's key text to its position in that user's vector.
struct TestRestBackend::State {
    mutable std::mutex mutex;
    std::map<std::string, std::string> keys;                                           // table → key column
    std::map<std::string, std::map<std::string, std::vector<nlohmann::json>>> tables; // table → user → rows
    std::map<std::string, std::map<std::string, std::unordered_map<std::string, std::size_t>>> index; // → key → row
    std::map<std::string, std::function<ScriptedResponse(const nlohmann::json&)>> rpcs;
    std::function<void(int)> readHook;
    std::function<void(const std::string&, const std::string&)> beforeReadHook;
    std::function<void(const std::string&, const std::string&)> writeHook;
    long long stamps = 0;
    long long inserted = 0;
    int reads = 0;
    std::map<std::string, std::pair<int, ScriptedResponse>> failures; // table → (writes to let through, reply)

    // Lock held.
    std::optional<ScriptedResponse> takeFailure(const std::string& table) {
        auto it = failures.find(table);
        if (it == failures.end()) return std::nullopt;
        // The count goes down once per POST request, not per row. With 2 to let through, the first
        // two requests pass and the third takes the reply, which is then erased, so later ones
        // pass again.
        if (it->second.first-- > 0) return std::nullopt;
        auto reply = std::move(it->second.second);
        failures.erase(it);
        return reply;
    }

    // "2026-03-04T00:00:00.001000+00:00", one millisecond later at every write. Lock held.
    std::string stamp() {
        // Fields of fixed width make text order the same as time order, which the sorting and the
        // "updated_at" filters rest on. Stamp 61500 is 61,500,000 microseconds, so 61 seconds,
        // written 00:01:01.500000. The hour wraps after 86,400,000 stamps.
        const long long micros = ++stamps * 1000;
        const long long seconds = micros / 1'000'000;
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "2026-03-04T%02lld:%02lld:%02lld.%06lld+00:00", seconds / 3600 % 24,
                      seconds / 60 % 60, seconds % 60, micros % 1'000'000);
        return buffer;
    }
    // Lock held.
    nlohmann::json upsert(const std::string& table, const std::string& user, const nlohmann::json& sent, bool merge) {
        // Inserts the row or updates the one with the same key, and returns it as stored. The
        // sender's "updated_at" and "user_id" do not count: the first is dropped for a fresh
        // stamp, the second overwritten with the account.
        auto& rows = tables[table][user];
        const std::string& key = keys[table];
        nlohmann::json row = sent;
        row.erase("updated_at");
        row["user_id"] = user; // the account comes from the token, which also keys one-row tables
        if (!row.contains(key)) row[key] = "row-" + std::to_string(++inserted); // an insert: the server names it
        // Rows are never removed, so positions by key stay valid.
        auto& positions = index[table][user];
        auto found = positions.find(text(row, key));
        auto existing = found == positions.end() ? rows.end() : rows.begin() + static_cast<std::ptrdiff_t>(found->second);
        if (existing != rows.end()) {
            // With {a:1, b:2} stored and {b:3} sent under the same key, merging gives {a:1, b:3},
            // while replacing loses a. Either way the row keeps its position, so the index needs
            // no change.
            if (merge) {
                for (auto& [column, value] : row.items()) (*existing)[column] = value;
            } else {
                *existing = row;
            }
            (*existing)["updated_at"] = stamp();
            (*existing)["user_id"] = user;
            return *existing;
        }
        row["updated_at"] = stamp();
        row["user_id"] = user;
        // The size is read before the row is added, which makes it the position the row is about
        // to take.
        positions[text(row, key)] = rows.size();
        rows.push_back(row);
        return row;
    }
};

// Registers one route per table for any method. Each handler captures the state, the token
// resolver and the table name by value, so it does not depend on this object.
TestRestBackend::TestRestBackend(TestBackend& backend, TestAuthBackend& auth, std::map<std::string, std::string> tableKeys)
    : backend_(backend), state_(std::make_shared<State>()) {
    state_->keys = std::move(tableKeys);
    auto state = state_;
    auto resolve = auth.resolver();
    for (const auto& [table, keyColumn] : state_->keys) {
        const std::string name = table;
        backend_.route("*", "/rest/v1/" + table, [state, resolve, name](const RecordedRequest& request) {
            auto user = resolve(request);
            if (!user) return restReply(401, {{"code", "PGRST301"}, {"message", "JWT expired"}});
            const auto items = queryItems(request.query);
            if (request.method == "GET") {
                // This hook runs before the rows are read and without the lock, so a test can
                // write a row from it and have this same GET return it.
                std::unique_lock hooks(state->mutex);
                auto before = state->beforeReadHook;
                hooks.unlock();
                if (before) before(name, *user);
            }
            // Held from here until the reply's page is copied: the sort keys and RowRefs below
            // point into the stored rows, and a write in between could move them.
            std::unique_lock guard(state->mutex);
            const std::string key = state->keys[name];
            if (request.method == "GET") {
                const auto& stored = state->tables[name][*user];
                // Sorted by ("updated_at", key), each row's sort key read once.
                std::vector<std::tuple<std::string_view, std::string_view, const nlohmann::json*>> sorted;
                sorted.reserve(stored.size());
                // This ascending order is the base that paging relies on; a client resumes after
                // the last stamp and key it saw.
                for (const auto& row : stored) sorted.emplace_back(textView(row, "updated_at"), textView(row, key), &row);
                std::sort(sorted.begin(), sorted.end());
                RowRefs rows;
                rows.reserve(sorted.size());
                for (const auto& entry : sorted) rows.push_back(std::get<2>(entry));
                std::size_t limit = rows.size(), offset = 0;
                for (const auto& [item, value] : items) {
                    // Only noted here and applied to the finished list, so it makes no difference
                    // where they stand among the filters in the query.
                    if (item == "limit" || item == "offset") {
                        const auto count = countOf(value);
                        if (!count) return restReply(400, {{"message", "bad " + item}});
                        (item == "limit" ? limit : offset) = *count;
                    } else if (item == "updated_at" && value.starts_with("gt.")) {
                        const std::string_view after = std::string_view(value).substr(3);
                        std::erase_if(rows, [&](const auto* r) { return !(textView(*r, "updated_at") > after); });
                    } else if (item == "or") {
                        const auto values = quotedValues(value);
                        // The three values are a stamp, the same stamp again and a key: rows later
                        // than the stamp, or equal to it with a greater key. After ("T1", "T1",
                        // "b"), a row (T1, c) is kept and (T1, b) is not, so rows sharing a stamp
                        // are neither skipped nor repeated between pages.
                        if (values.size() != 3) return restReply(400, {{"message", "bad logic tree"}});
                        std::erase_if(rows, [&](const auto* r) {
                            const auto stamp = textView(*r, "updated_at");
                            return !(stamp > values[0] || (stamp == values[1] && textView(*r, key) > values[2]));
                        });
                    } else if (item == "order" && value.find(',') == std::string::npos) {
                        sortByOrder(rows, value);
                    } else if (item != "select" && item != "order") {
                        keepMatching(rows, item, value);
                    }
                }
                nlohmann::json page = nlohmann::json::array();
                // With 12 rows, offset 10 and limit 5 this copies rows 10 and 11; an offset past
                // the end gives an empty page.
                for (std::size_t i = offset; i < rows.size() && i - offset < limit; ++i) page.push_back(*rows[i]);
                // Counts the GETs answered with a page, over all tables and users. The page is
                // already copied, so what the hook writes shows up only in a later read.
                const int reads = ++state->reads;
                auto hook = state->readHook;
                guard.unlock();
                if (hook) hook(reads);
                return restReply(200, page);
            }
            auto body = nlohmann::json::parse(request.body, nullptr, false);
            if (body.is_discarded()) return restReply(400, {{"message", "invalid JSON"}});
            if (request.method == "POST") {
                // Without this preference a row whose key is already stored is replaced whole
                // instead of merged.
                const bool merge = request.header("Prefer").value_or("").find("resolution=merge-duplicates") !=
                                   std::string::npos;
                if (!body.is_array()) body = nlohmann::json::array({body});
                // Taken before anything is stored, so a scripted failure leaves the table
                // untouched. The loop below likewise checks the whole batch before the first
                // upsert, so a refused batch stores none of its rows.
                if (auto failure = state->takeFailure(name)) return *failure;
                for (const auto& row : body) {
                    if (!row.is_object()) return restReply(400, {{"message", "rows must be objects"}});
                    // A bulk upsert takes rows of one key set only.
                    if (!sameKeys(row, body.front()))
                        return restReply(400, {{"code", "PGRST102"}, {"message", "All object keys must match"}});
                }
                for (const auto& row : body) state->upsert(name, *user, row, merge);
            } else if (request.method == "PATCH") {
                for (const auto& [item, value] : items) {
                    if (!value.starts_with("eq.")) continue;
                    for (auto& row : state->tables[name][*user])
                        if (text(row, item) == value.substr(3)) {
                            for (auto& [column, v] : body.items()) row[column] = v;
                            // Set after the sent columns are copied, so a stamp sent by the client
                            // does not survive.
                            row["updated_at"] = state->stamp();
                        }
                }
            } else {
                return restReply(405, {{"message", "method not allowed"}});
            }
            // Called once per accepted request, however many rows it carried, and only after they
            // are stored, so a listener that reads back sees the new data.
            auto hook = state->writeHook;
            guard.unlock();
            if (hook) hook(name, *user);
            return ScriptedResponse::text(201, "");
        });
    }
}

// Writes as if from another device: it always merges, fires the write hook as a request would, and
// passes by the failures set with failWrite.
nlohmann::json TestRestBackend::write(const std::string& table, const std::string& userId, nlohmann::json row) {
    nlohmann::json written;
    std::function<void(const std::string&, const std::string&)> hook;
    {
        std::lock_guard guard(state_->mutex);
        written = state_->upsert(table, userId, row, true);
        hook = state_->writeHook;
    }
    if (hook) hook(table, userId);
    return written;
}

// Returns copies in the order of insertion, not by "updated_at"; an unknown table or user gives an
// empty list.
std::vector<nlohmann::json> TestRestBackend::rows(const std::string& table, const std::string& userId) const {
    std::lock_guard guard(state_->mutex);
    auto t = state_->tables.find(table);
    if (t == state_->tables.end()) return {};
    auto u = t->second.find(userId);
    return u == t->second.end() ? std::vector<nlohmann::json>{} : u->second;
}

void TestRestBackend::onRead(std::function<void(int)> hook) {
    std::lock_guard guard(state_->mutex);
    state_->readHook = std::move(hook);
}

void TestRestBackend::beforeRead(std::function<void(const std::string&, const std::string&)> hook) {
    std::lock_guard guard(state_->mutex);
    state_->beforeReadHook = std::move(hook);
}

// There is one slot, so a new hook replaces the former one. TestRealtimeBackend takes it when
// constructed.
void TestRestBackend::onWrite(std::function<void(const std::string&, const std::string&)> hook) {
    std::lock_guard guard(state_->mutex);
    state_->writeHook = std::move(hook);
}

// With `after` 0 the next POST to the table fails. A second call for the same table replaces the
// failure still waiting.
void TestRestBackend::failWrite(const std::string& table, int after, ScriptedResponse reply) {
    std::lock_guard guard(state_->mutex);
    state_->failures[table] = {after, std::move(reply)};
}

void TestRestBackend::routeRpc(const std::string& name, std::function<ScriptedResponse(const nlohmann::json&)> handler) {
    // The handler gets the parsed body alone, without a user and outside the state's lock. A body
    // that is not valid JSON, an empty one included, arrives as a discarded value, so the handler
    // must check before reading members.
    backend_.route("POST", "/rest/v1/rpc/" + name, [handler](const RecordedRequest& request) {
        return handler(nlohmann::json::parse(request.body, nullptr, false));
    });
}

} // namespace scrivet::test
