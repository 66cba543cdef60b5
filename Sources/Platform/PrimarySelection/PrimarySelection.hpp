#pragma once
// The primary selection seam: the text the user has selected in any application (on X11 the PRIMARY
// selection), read without the user copying it first.

#include <optional>
#include <string>

namespace scrivet {

// Thread safety: called on the thread that owns the desktop connection (the main thread).
class PrimarySelection {
public:
    virtual ~PrimarySelection();
    // The selected plain text (UTF-8); nothing when no application holds a selection or it holds no
    // text. May wait for the owner of the selection, for a bounded time.
    virtual std::optional<std::string> plainText() = 0;
};

} // namespace scrivet
