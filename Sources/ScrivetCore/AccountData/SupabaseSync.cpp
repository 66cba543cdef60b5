/*
 * Sends the backend's REST requests and turns the replies into rows, JSON values or errors. A
 * request is built with its credentials in `prepared` and sent by `exchange`, which handles a
 * refused token; `send` then turns any status outside 2xx into an error, while `request` hands the
 * reply back as it is. The delta pull runs on the same path page by page, carrying the position of
 * the last row from one query into the next. The rest is pure conversion: dates, bounded integers,
 * and the number texts that feed row fingerprints, whose exact form must stay stable for stored
 * fingerprints to keep matching.
 */
#include "ScrivetCore/AccountData/SupabaseSync.hpp"
#include "ScrivetCore/AccountData/AccountDataLog.hpp"

#include "ScrivetCore/Net/HttpClient.hpp"
#include "ScrivetCore/Net/Url.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Json.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace scrivet {

namespace {

// Used both to write the Authorization header and to cut the token back out of it in `exchange`,
// so the two always agree on the length.
constexpr std::string_view bearerPrefix = "Bearer ";

// A value inside a PostgREST logic tree, double-quoted so that commas, dots and parentheses of a
// key stay part of it.
std::string quotedFilterValue(std::string_view value) {
    // The key a"b becomes "a\"b": quotes and backslashes are escaped, so the value cannot close
    // its own quotes early.
    std::string out = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// Absent, null and non-text values all give nothing, so callers need no separate type check.
std::optional<std::string> textField(const nlohmann::json& row, const char* key) {
    if (!row.is_object()) return std::nullopt;
    auto it = row.find(key);
    if (it == row.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::vector<nlohmann::json> objectRows(std::string_view body) {
    try {
        nlohmann::json parsed = parseJson(body);
        if (!parsed.is_array()) return {};
        std::vector<nlohmann::json> rows;
        rows.reserve(parsed.size());
        for (auto& row : parsed) {
            // One element that is not an object empties the whole result: callers get all the rows
            // of a reply or none.
            if (!row.is_object()) return {};
            rows.push_back(std::move(row));
        }
        return rows;
    } catch (const ScrivetError&) {
        accountDataLog().info("rows reply is not JSON, read as no rows (" + Log::describe(std::current_exception()) + ")");
        return {};
    }
}

} // namespace

SupabaseSync::SupabaseSync(SupabaseConfig config, std::shared_ptr<TokenProvider> tokens,
                           std::shared_ptr<HttpClient> session, Clock& clock)
    : config_(std::move(config)), tokens_(std::move(tokens)), session_(std::move(session)), clock_(clock) {}

HttpRequest SupabaseSync::prepared(std::string_view method, std::string url, const CancelToken& token) const {
    // A base that cannot be read as a URL is never sent to.
    if (!Url::appendingPathSegments(config_.url, {})) throw ScrivetError::network("invalid backend URL");
    // Reached only after the base URL was accepted, so a bad configuration fails before a token is
    // asked for.
    HttpRequest request;
    request.method = std::string(method);
    request.url = std::move(url);
    request.idleTimeout = std::chrono::seconds(60);
    // The default limit for a reply; `request` replaces it with the caller's own.
    request.maxBodyBytes = maximumReplyBytes;
    request.headers.push_back({"apikey", config_.anonKey});
    request.headers.push_back({"Authorization", std::string(bearerPrefix) + tokens_->accessToken(token)});
    return request;
}

HttpRequest SupabaseSync::get(std::string_view path, const CancelToken& token) const {
    return prepared("GET", config_.url + "/" + std::string(path), token);
}

std::string SupabaseSync::rpcURL(std::string_view name) const { return config_.url + "/rest/v1/rpc/" + std::string(name); }

HttpResponse SupabaseSync::exchange(HttpRequest request, const CancelToken& token) const {
    // Kept for the second attempt: the backend refuses a token before the request has any effect.
    HttpRequest again = request;
    HttpResponse response = session_->send(std::move(request), token);
    if (response.status != 401) return response;
    // Read from the copy, because `request` was moved into the first send.
    const std::string refused = findHeader(again.headers, "Authorization").value_or("");
    std::string replacement;
    try {
        // The provider is told which token was refused, without the prefix: "Bearer abc" gives
        // "abc". The `min` keeps `substr` in range when the header is missing and the text is
        // empty.
        replacement = tokens_->replacing(refused.substr(std::min(refused.size(), bearerPrefix.size())), token);
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        // The session is gone or its refresh was refused (which ended it): the refusal stands.
        accountDataLog().info("refused token not replaced " +
                              Log::kv("error", Log::describe(std::current_exception())));
        return response;
    }
    // Getting the replacement may have taken a while, so a cancellation in the meantime stops the
    // second send.
    checkCancellation(token);
    again.setHeader("Authorization", std::string(bearerPrefix) + replacement);
    // This reply is returned whatever its status, a second 401 included, so a request goes out at
    // most twice.
    return session_->send(std::move(again), token);
}

std::string SupabaseSync::send(HttpRequest request, const CancelToken& token) const {
    HttpResponse response = exchange(std::move(request), token);
    // The body goes into the error only when it is valid UTF-8; otherwise the error carries the
    // status and an empty text.
    if (response.status < 200 || response.status > 299)
        throw ScrivetError::http(response.status, Text::isValidUTF8(response.body) ? response.body : std::string());
    return std::move(response.body);
}

HttpResponse SupabaseSync::request(std::string_view method, std::string_view path, const HttpHeaders& headers,
                                   const std::optional<std::string>& body, std::size_t maxReplyBytes,
                                   CancelToken token) const {
    HttpRequest request = prepared(method, config_.url + "/" + std::string(path), token);
    request.maxBodyBytes = maxReplyBytes;
    // Added after the credentials and not in place of them: a caller's header with the same name
    // would be a second entry.
    for (const auto& header : headers) request.headers.push_back(header);
    request.body = body;
    return exchange(std::move(request), token);
}

std::vector<nlohmann::json> SupabaseSync::rows(std::string_view path, CancelToken token) const {
    return objectRows(send(get(path, token), token));
}

void SupabaseSync::upsert(std::string_view path, const nlohmann::json& rows, bool merge, CancelToken token) const {
    HttpRequest request = prepared("POST", config_.url + "/" + std::string(path), token);
    request.headers.push_back({"Content-Type", "application/json"});
    // With `merge`, PostgREST updates a row whose key already exists; without it the request is a
    // plain insert, and a duplicate key comes back as an error status that `send` throws. The
    // minimal return keeps the written rows out of the reply.
    request.headers.push_back(
        {"Prefer", merge ? "resolution=merge-duplicates,return=minimal" : "return=minimal"});
    request.body = rows.dump();
    send(std::move(request), token);
}

void SupabaseSync::mutate(std::string_view method, std::string_view path, const nlohmann::json& json,
                          CancelToken token) const {
    HttpRequest request = prepared(method, config_.url + "/" + std::string(path), token);
    request.headers.push_back({"Content-Type", "application/json"});
    request.headers.push_back({"Prefer", "return=minimal"});
    request.body = json.dump();
    send(std::move(request), token);
}

std::vector<nlohmann::json> SupabaseSync::rpcRows(std::string_view name, const nlohmann::json& body,
                                                  CancelToken token) const {
    HttpRequest request = prepared("POST", rpcURL(name), token);
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = body.dump();
    return objectRows(send(std::move(request), token));
}

std::optional<nlohmann::json> SupabaseSync::rpcJSON(std::string_view name, const nlohmann::json& body,
                                                    CancelToken token) const {
    HttpRequest request = prepared("POST", rpcURL(name), token);
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = body.dump();
    // Outside the try block, so transport and status errors still reach the caller; only an
    // unreadable body becomes nothing. A body of `null` parses, and is returned as a JSON null.
    const std::string reply = send(std::move(request), token);
    try {
        return parseJson(reply);
    } catch (const ScrivetError&) {
        accountDataLog().info("rpc " + std::string(name) + " reply is not JSON (" + Log::describe(std::current_exception()) + ")");
        return std::nullopt;
    }
}

bool SupabaseSync::rpcBool(std::string_view name, const nlohmann::json& body, CancelToken token) const {
    const auto value = rpcJSON(name, body, std::move(token));
    // Nothing, null, 1 and the text "true" all read as false, but a failed request still throws.
    return value && value->is_boolean() && value->get<bool>();
}

std::string SupabaseSync::pagePath(std::string_view table, std::string_view keyColumn,
                                   const std::optional<std::string>& watermark,
                                   const std::optional<std::pair<std::string, std::string>>& after, std::size_t offset) {
    std::string path = std::string(table) + "?select=*&order=updated_at.asc," + std::string(keyColumn) +
                       ".asc&limit=" + std::to_string(syncPageLimit) + "&offset=" + std::to_string(offset);
    // A position replaces the watermark filter, since the rows after it already lie beyond the
    // watermark. An absent or empty watermark with no position leaves the query unfiltered, which
    // is a full pull.
    if (after) {
        // After stamp T and key k5, the filter takes rows newer than T, and rows stamped exactly T
        // whose key is above k5. Without the second half, rows sharing T that did not fit on the
        // page would be skipped.
        const std::string tree = "(updated_at.gt." + quotedFilterValue(after->first) + ",and(updated_at.eq." +
                                 quotedFilterValue(after->first) + "," + std::string(keyColumn) + ".gt." +
                                 quotedFilterValue(after->second) + "))";
        path += "&or=" + percentEncoded(tree);
    } else if (watermark && !watermark->empty()) {
        path += "&updated_at=gt." + percentEncoded(*watermark);
    }
    return path;
}

void SupabaseSync::deltaPullPages(std::string_view table, std::string_view keyColumn,
                                  const std::optional<std::string>& watermark,
                                  const std::function<void(std::vector<nlohmann::json>&)>& visit,
                                  CancelToken token) const {
    std::optional<std::pair<std::string, std::string>> after;
    std::size_t offset = 0;
    std::size_t total = 0;
    const std::string key(keyColumn);
    while (true) {
        checkCancellation(token);
        auto page = rows(pagePath(table, keyColumn, watermark, after, offset), token);
        // Counted before `visit`, which may empty the vector; the end test below needs the number
        // received.
        const std::size_t count = page.size();
        // Checked before the page is visited, so the reader never sees rows beyond the limit.
        if (total + count > maximumPullRows) throw ScrivetError::decoding("delta pull too large");
        total += count;
        // The position of the page's last row, taken before the reader may move the rows away.
        std::optional<std::string> stamp;
        std::optional<std::string> lastKey;
        if (!page.empty()) {
            stamp = textField(page.back(), "updated_at");
            lastKey = textField(page.back(), key.c_str());
        }
        visit(page);
        // A short page is the last one. Pages of 500, 500 and 120 rows take three requests;
        // exactly 1000 rows also take three, the third being empty.
        if (count < static_cast<std::size_t>(syncPageLimit)) break;
        if (stamp && lastKey) {
            std::pair<std::string, std::string> next{*stamp, *lastKey};
            // A server that ignores the filter would hand out the same page forever (the order of
            // keys is the server's collation, so only an unchanged position is refused).
            if (after && *after == next)
                throw ScrivetError::decoding("delta pull did not advance");
            after = std::move(next);
            // The new position already excludes everything read so far, so an offset kept from
            // before would skip rows.
            offset = 0;
        } else {
            offset += count; // a row without its position: continue by offset from the last anchor
        }
    }
}

RestDelta SupabaseSync::deltaPull(std::string_view table, std::string_view keyColumn,
                                  const std::optional<std::string>& watermark,
                                  const std::function<bool(const nlohmann::json&)>& accept, CancelToken token,
                                  bool tombstones) const {
    std::vector<nlohmann::json> pulled;
    const std::string key(keyColumn);
    deltaPullPages(
        table, keyColumn, watermark,
        [&](std::vector<nlohmann::json>& page) {
            for (auto& row : page) pulled.push_back(std::move(row));
        },
        token);
    // Rows are split only once all pages have arrived, so a page that fails leaves no partial
    // delta.
    RestDelta delta;
    delta.watermark = watermark;
    // Read before the loop below moves rows away. It counts the last row even if that row is a
    // tombstone or is refused by `accept`, so the next pull does not fetch it again. Without a
    // text stamp there, the old watermark stays.
    if (!pulled.empty())
        if (auto stamp = textField(pulled.back(), "updated_at")) delta.watermark = std::move(stamp);
    for (auto& row : pulled) {
        // Only the Boolean true marks a tombstone; a null or a text leaves the row live. A
        // tombstone without a text key is dropped, and appears in neither list.
        if (auto it = row.find("deleted"); tombstones && it != row.end() && it->is_boolean() && it->get<bool>()) {
            if (auto deletedKey = textField(row, key.c_str())) delta.deletedKeys.push_back(std::move(*deletedKey));
            continue;
        }
        if (accept(row)) delta.rows.push_back(std::move(row));
    }
    return delta;
}

std::vector<nlohmann::json> SupabaseSync::readRows(std::string_view body) { return objectRows(body); }

std::optional<std::int64_t> SupabaseSync::checkedInteger(const nlohmann::json* value, std::int64_t lowest,
                                                         std::int64_t highest) {
    // A number such as 1.0 is held as floating point and gives nothing, as do a null pointer and
    // an inverted range.
    if (!value || !value->is_number_integer() || lowest > highest) return std::nullopt;
    if (value->is_number_unsigned()) {
        // Held as unsigned: compared as unsigned, so that no value past the signed range wraps.
        const auto number = value->get<std::uint64_t>();
        // The sign of `highest` is tested before its cast, because a negative limit would turn
        // into a huge unsigned one. A `lowest` of zero or below needs no test, as an unsigned
        // value cannot lie under it.
        if (highest < 0 || number > static_cast<std::uint64_t>(highest)) return std::nullopt;
        if (lowest > 0 && number < static_cast<std::uint64_t>(lowest)) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    const auto number = value->get<std::int64_t>();
    if (number < lowest || number > highest) return std::nullopt;
    return number;
}

std::string SupabaseSync::wireDate(Date date) { return Iso8601::formatFractional(date); }

Date SupabaseSync::readWireDate(const nlohmann::json& value, Date now) {
    if (!value.is_string()) return now;
    return Iso8601::parse(value.get<std::string>()).value_or(now);
}

Date SupabaseSync::rowDate(const nlohmann::json& row, const char* key, Date now) {
    auto it = row.find(key);
    // An absent field is passed on as a JSON null, which reads as `now`.
    return readWireDate(it == row.end() ? nlohmann::json() : *it, now);
}

void SupabaseSync::keepSeededFingerprints(std::map<std::string, std::string>& known,
                                          std::map<std::string, std::string> seeded, bool fullPull) {
    // With known {a:1, b:2} and seeded {b:3}, a full pull leaves {b:3} and a partial one {a:1,
    // b:3}. Only a full pull may drop keys, since a partial one says nothing about rows it did not
    // bring.
    if (fullPull) {
        known = std::move(seeded);
        return;
    }
    for (auto& [key, fingerprint] : seeded) known.insert_or_assign(key, std::move(fingerprint));
}

RowFingerprint& RowFingerprint::mix(std::string_view field) {
    constexpr std::uint64_t prime = 0x100000001b3ULL;
    // Bytes are taken as unsigned, so those from 0x80 up are not sign-extended into the upper
    // bits. The product wraps modulo 2^64, as the hash intends.
    for (unsigned char byte : field) state_ = (state_ ^ byte) * prime;
    // Closing each field keeps the borders in the hash: "ab" then "c" differs from "a" then "bc".
    // Order counts too, so rows compare only when their fields are mixed in the same sequence.
    state_ = (state_ ^ 0x1FU) * prime;
    return *this;
}

RowFingerprint& RowFingerprint::mixNumber(double field) { return mix(numberText(field)); }
RowFingerprint& RowFingerprint::mixDate(Date field) { return mix(dateText(field)); }

std::string RowFingerprint::hex() const {
    // Sixteen digits hold any 64-bit value. `to_chars` writes no terminator, hence the string is
    // built from the end pointer.
    char buffer[17];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, state_, 16);
    return std::string(buffer, end);
}

std::string RowFingerprint::numberText(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buffer[64];
    // Without a precision, `to_chars` gives the shortest digits that read back as the same double.
    // The scientific form always has one digit before the point, which lets the code below place
    // the point itself.
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    std::string sign;
    // Works for negative zero as well, which ends up as "-0.0".
    if (text.front() == '-') {
        sign = "-";
        text.remove_prefix(1);
    }
    const auto e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e))
        if (c != '.') digits.push_back(c);
    // 1200 arrives as "1.2e+03", giving the digits "12" and the exponent 3; `atoi` accepts the
    // plus sign and the leading zero.
    const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
    // Python's repr: positional for exponents -4 to 15, else scientific.
    if (exponent >= -4 && exponent < 16) {
        std::string out;
        if (exponent < 0) {
            // 0.00035 has the digits "35" and the exponent -4, so three zeros follow the point.
            out = "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
        } else {
            const auto whole = static_cast<std::size_t>(exponent) + 1;
            // For 1200 four places stand before the point, so "12" is filled up to "1200" and ends
            // in ".0". For 12.5 the digits "125" are more than the two places, and the point goes
            // between them.
            if (digits.size() <= whole) {
                out = digits + std::string(whole - digits.size(), '0') + ".0";
            } else {
                out = digits.substr(0, whole) + "." + digits.substr(whole);
            }
        }
        return sign + out;
    }
    std::string mantissa = digits.substr(0, 1);
    if (digits.size() > 1) mantissa += "." + digits.substr(1);
    const std::string magnitude = std::to_string(std::abs(exponent));
    // The exponent has at least two digits, as in "1e-05" and "1.5e+16", while 1e100 keeps its
    // three.
    return sign + mantissa + "e" + (exponent < 0 ? "-" : "+") + (magnitude.size() < 2 ? "0" : "") + magnitude;
}

std::string RowFingerprint::dateText(Date date) {
    // Whole seconds and the fraction apart, so that 0.25 s stays exactly 0.25.
    const auto since = date.time_since_epoch();
    // Rounds down, not toward zero, so the fraction is never negative: a quarter second before
    // 1970 is -1 plus 0.75, which gives "-0.25".
    const auto whole = std::chrono::floor<std::chrono::seconds>(since);
    const auto fraction = std::chrono::duration_cast<std::chrono::nanoseconds>(since - whole);
    return numberText(static_cast<double>(whole.count()) + static_cast<double>(fraction.count()) / 1e9);
}

} // namespace scrivet
