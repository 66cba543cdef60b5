#pragma once
// The data client of the hosted backend's REST interface: the request operations every table,
// remote procedure and push goes through, wire dates, the paged delta pull and row fingerprints.
// It keeps no state between calls, never refreshes a token and never retries: the sync engine's next
// cycle is the retry.

#include "ScrivetCore/Backend/TokenProvider.hpp"
#include "ScrivetCore/Support/Concurrency.hpp"
#include "ScrivetCore/Support/Date.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

class Clock;
class HttpClient;
struct HttpRequest;

// The rows of one delta pull, split into live rows and tombstone keys, with the new watermark.
struct RestDelta {
    std::vector<nlohmann::json> rows; // the rows the reader accepted, in server order
    std::vector<std::string> deletedKeys;
    std::optional<std::string> watermark; // the last row's "updated_at" text as received, else the old one
};

// Thread safety: immutable after construction; any number of calls from any threads at once.
class SupabaseSync {
public:
    // Rows asked for per page by every delta pull.
    static constexpr int syncPageLimit = 500;
    // A pull that would hold more rows than this fails instead of growing without bound.
    static constexpr std::size_t maximumPullRows = 1'000'000;
    // The largest reply read for one request.
    static constexpr std::size_t maximumReplyBytes = 64 * 1024 * 1024;

    SupabaseSync(SupabaseConfig config, std::shared_ptr<TokenProvider> tokens, std::shared_ptr<HttpClient> session,
                 std::shared_ptr<Clock> clock);

    const SupabaseConfig& config() const { return config_; }

    // The request operations. A path follows the base URL after one "/", query included, and is
    // never altered. Failures: the token provider's error (nothing sent), ScrivetError network for
    // a URL that cannot be formed (nothing sent), the transport's error unchanged, ScrivetError
    // http(status, body) outside 2xx (a 401 is not retried).
    HttpRequest get(std::string_view path) const;
    // An array of objects, else an empty list.
    std::vector<nlohmann::json> rows(std::string_view path, CancelToken token = {}) const;
    void upsert(std::string_view path, const nlohmann::json& rows, bool merge, CancelToken token = {}) const;
    void mutate(std::string_view method, std::string_view path, const nlohmann::json& json, CancelToken token = {}) const;
    std::vector<nlohmann::json> rpcRows(std::string_view name, const nlohmann::json& body, CancelToken token = {}) const;
    // True only for the JSON Boolean true.
    bool rpcBool(std::string_view name, const nlohmann::json& body, CancelToken token = {}) const;
    // Any JSON value; nothing for a body that does not parse.
    std::optional<nlohmann::json> rpcJSON(std::string_view name, const nlohmann::json& body, CancelToken token = {}) const;

    // The paged delta pull of `table` ("rest/v1/dictionary_entries"), ordered by "updated_at" then
    // `keyColumn`. The first page asks for rows after the watermark; each later page continues after
    // the last row read (its "updated_at", then its key), so a row rewritten during the pull is met
    // again later rather than skipped. `accept` is the row reader: a row it refuses is left out. Any
    // failed page fails the whole pull.
    RestDelta deltaPull(std::string_view table, std::string_view keyColumn, const std::optional<std::string>& watermark,
                        const std::function<bool(const nlohmann::json&)>& accept, CancelToken token = {}) const;

    // The query of one page: "select=*&order=updated_at.asc,<K>.asc&limit=500&offset=<O>", then the
    // watermark filter or, after a first page, the keyset filter.
    static std::string pagePath(std::string_view table, std::string_view keyColumn,
                                const std::optional<std::string>& watermark,
                                const std::optional<std::pair<std::string, std::string>>& after, std::size_t offset);

    // The row reader of replies: a JSON array of objects, else an empty list (never fails).
    static std::vector<nlohmann::json> readRows(std::string_view body);

    // Wire dates: written in UTC with milliseconds; read with or without fractional seconds, else now.
    static std::string wireDate(Date date);
    static Date readWireDate(const nlohmann::json& value, Date now);

    // The stored fingerprint map after a pull: the seeded map alone after a full pull, else the
    // existing map with the seeded keys replaced.
    static std::map<std::string, std::string> updatedFingerprints(const std::map<std::string, std::string>& existing,
                                                                  const std::map<std::string, std::string>& seeded,
                                                                  bool fullPull);

private:
    HttpRequest prepared(std::string_view method, std::string url) const;
    std::string send(HttpRequest request, const CancelToken& token) const;
    std::string rpcURL(std::string_view name) const;

    SupabaseConfig config_;
    std::shared_ptr<TokenProvider> tokens_;
    std::shared_ptr<HttpClient> session_;
    std::shared_ptr<Clock> clock_;
};

// A 64-bit FNV-1a hash over field texts, each closed by the byte 0x1F, written in lower-case
// hexadecimal without leading zeros.
class RowFingerprint {
public:
    RowFingerprint& mix(std::string_view field);
    RowFingerprint& mixBool(bool field) { return mix(std::string_view(field ? "1" : "0")); }
    RowFingerprint& mixInteger(std::int64_t field) { return mix(std::to_string(field)); }
    RowFingerprint& mixNumber(double field);
    RowFingerprint& mixDate(Date field);
    std::uint64_t state() const { return state_; }
    std::string hex() const;

    // The shortest round-trip text of a double in Python's repr form: "1.0", "0.35", "1e-05",
    // "1.2345678901234568e+17", "inf", "nan".
    static std::string numberText(double value);
    // Seconds since 1970 as numberText.
    static std::string dateText(Date date);

private:
    std::uint64_t state_ = 0xcbf29ce484222325ULL;
};

} // namespace scrivet
