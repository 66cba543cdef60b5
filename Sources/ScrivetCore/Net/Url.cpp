/*
 * Edits URLs through libcurl's URL handle rather than by joining strings. Both public functions
 * parse the input, replace one part and read the whole URL back; if libcurl refuses a step, the
 * result is nullopt.
 */
#include "ScrivetCore/Net/Url.hpp"

#include "ScrivetCore/Net/HttpClient.hpp"

#include <curl/curl.h>

#include <memory>

namespace scrivet::Url {
namespace {

struct UrlDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// The parsed URL; nothing when libcurl refuses it (no scheme, a malformed host, spaces, ...).
UrlHandle parsed(std::string_view url) {
    UrlHandle handle(curl_url());
    if (!handle) return nullptr;
    // libcurl needs a null-terminated string, which a string_view does not promise.
    const std::string text(url);
    if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return nullptr;
    return handle;
}

std::optional<std::string> part(CURLU* handle, CURLUPart which) {
    char* value = nullptr;
    const CURLUcode code = curl_url_get(handle, which, &value, 0);
    if (code != CURLUE_OK) return std::nullopt;
    std::string out(value);
    // libcurl allocated the text, so it is copied out and released with curl_free.
    curl_free(value);
    return out;
}

} // namespace

std::optional<std::string> appendingPathSegments(std::string_view url, const std::vector<std::string>& segments) {
    UrlHandle handle = parsed(url);
    if (!handle) return std::nullopt;
    // Flags of 0 leave the path encoded as it stands, so existing escapes are not encoded again;
    // only the new segments are.
    std::string path = part(handle.get(), CURLUPART_PATH).value_or("");
    while (!path.empty() && path.back() == '/') path.pop_back();
    for (const auto& segment : segments) {
        path += '/';
        path += percentEncoded(segment);
    }
    // Reached with no segments on a root URL, whose "/" was stripped above.
    if (path.empty()) path.push_back('/');
    if (curl_url_set(handle.get(), CURLUPART_PATH, path.c_str(), 0) != CURLUE_OK) return std::nullopt;
    return part(handle.get(), CURLUPART_URL);
}

std::optional<std::string> replacingQuery(std::string_view url,
                                          const std::vector<std::pair<std::string, std::string>>& items) {
    UrlHandle handle = parsed(url);
    if (!handle) return std::nullopt;
    std::string query;
    for (const auto& [name, value] : items) {
        if (!query.empty()) query += '&';
        query += percentEncoded(name);
        // Written for empty values too: a=1 and an empty b give "a=1&b=".
        query += '=';
        query += percentEncoded(value);
    }
    // A null part removes the query.
    if (curl_url_set(handle.get(), CURLUPART_QUERY, query.empty() ? nullptr : query.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    return part(handle.get(), CURLUPART_URL);
}

} // namespace scrivet::Url
