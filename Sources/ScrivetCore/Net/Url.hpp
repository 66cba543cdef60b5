#pragma once
// Building request URLs from a configured base: path segments appended and the query replaced on
// the parsed URL, so that a base with a path, a query or a fragment keeps its parts in place.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace scrivet::Url {

// `url` with `segments` appended to its path, each percent-encoded, after exactly one '/' (trailing
// slashes of the path are dropped first); its query and fragment stay. Nothing when `url` is not
// an absolute URL that can be read.
std::optional<std::string> appendingPathSegments(std::string_view url, const std::vector<std::string>& segments);

// `url` with its query replaced by `items` ("name=value" pairs joined by '&', both percent-encoded;
// no query when empty); its fragment stays. Nothing when `url` is not an absolute URL that can be read.
std::optional<std::string> replacingQuery(std::string_view url,
                                          const std::vector<std::pair<std::string, std::string>>& items);

} // namespace scrivet::Url
