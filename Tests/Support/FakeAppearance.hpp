#pragma once
// The appearance seam with the scheme and the reduce-motion choice a test sets.

#include "Platform/Appearance/Appearance.hpp"

namespace scrivet::testsupport {

struct FakeAppearance final : Appearance {
    ColorScheme scheme = ColorScheme::light;
    bool reduce = false;
    ColorScheme colorScheme() const override { return scheme; }
    bool reduceMotion() const override { return reduce; }
};

} // namespace scrivet::testsupport
