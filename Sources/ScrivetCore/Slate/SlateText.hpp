#pragma once
// Text rules the Slate's line and command code shares: the blank characters (space separators and
// the tab, never a line break), line splitting at line feeds, and the list markers read at the
// start of a line. Markers are ASCII, so they are matched on bytes; numerals are any characters of
// a Unicode numeric category.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet::SlateText {

// A space separator (general category Zs) or the tab.
bool isBlank(char32_t cp);
// `s` without blank characters at either end.
std::string_view trimmedBlanks(std::string_view s);
// Whether `s` is empty once its blank characters are trimmed.
bool isBlankLine(std::string_view s);

// The lines of `text` split at every line feed, empty ones kept: n line feeds give n + 1 lines.
std::vector<std::string_view> lines(std::string_view text);
std::string joinLines(const std::vector<std::string>& lines);

// The number of leading U+0020 bytes.
std::size_t leadingSpaces(std::string_view line);

// Whether `r` starts with a checkbox marker "- [ ] ", "- [x] " or "- [X] " (six bytes).
bool startsWithCheckbox(std::string_view r);
// Whether `r` starts with a checked checkbox marker ("- [x] " or "- [X] ").
bool startsWithCheckedBox(std::string_view r);
// Whether `r` starts with "- " or "* ".
bool startsWithBullet(std::string_view r);
// The byte length of the numerals at the start of `r` when one or more numeric characters are
// directly followed by ". ", else 0.
std::size_t orderedNumeralsLength(std::string_view r);
// The number of "#" at the start of `r` when 1 to `maxLevel` of them are directly followed by a
// space, else 0.
std::size_t headingLevel(std::string_view r, std::size_t maxLevel);

constexpr std::size_t checkboxMarkerLength = 6;

} // namespace scrivet::SlateText
