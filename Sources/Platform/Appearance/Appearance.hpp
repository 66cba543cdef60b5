#pragma once
// The appearance seam: the desktop's colour scheme (light or dark) and the user's reduce-motion choice.

namespace scrivet {

enum class ColorScheme { light, dark };

// Thread safety: main thread only (the views read it while they draw).
class Appearance {
public:
    virtual ~Appearance();
    // The scheme the desktop asks applications to draw in.
    virtual ColorScheme colorScheme() const = 0;
    // True when the user asked for fewer animations; read at every evaluation, never cached by callers.
    virtual bool reduceMotion() const = 0;
};

} // namespace scrivet
