#pragma once
// The horizontal white space the dashboard's texts trim: the Unicode space separators and the tab,
// never a line break.

#include "ScrivetCore/Support/Text.hpp"

namespace scrivet {

inline bool isHorizontalSpace(char32_t cp) {
    return cp == U'\t' || Text::generalCategory(cp) == Text::GeneralCategory::spaceSeparator;
}

} // namespace scrivet
