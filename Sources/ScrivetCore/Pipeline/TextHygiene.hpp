#pragma once
// The final typographic form of every finished transcript: clause dashes spaced (outside code,
// addresses and link targets), then typographic quotes, dashes, special spaces and the ellipsis
// character replaced by plain ASCII.

#include "ScrivetCore/Support/Text.hpp"

#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace scrivet::TextHygiene {

// Group 1 matches a protected span (code, address, link target); any other match is a clause dash
// with the blanks around it.
const Text::Regex& clauseDash();

// The literal replacements of apply(), in the order they are applied.
inline constexpr std::array<std::pair<char32_t, std::string_view>, 19> replacements{{
    {U'\u201C', "\""}, {U'\u201D', "\""}, {U'\u201E', "\""}, {U'\u201F', "\""},
    {U'\u2018', "'"},  {U'\u2019', "'"},  {U'\u201A', "'"},  {U'\u201B', "'"},
    {U'\u2010', "-"},  {U'\u2011', "-"},  {U'\u2012', "-"},  {U'\u2013', "-"},
    {U'\u2014', "-"},  {U'\u2015', "-"},  {U'\u2212', "-"},
    {U'\u00A0', " "},  {U'\u202F', " "},  {U'\u2007', " "},
    {U'\u2026', "..."},
}};

// A clause dash (em dash or horizontal bar between two words) becomes " - ".
std::string spaceClauseDashes(std::string_view text);
// spaceClauseDashes, then every replacement of the table.
std::string apply(std::string_view text);

} // namespace scrivet::TextHygiene
