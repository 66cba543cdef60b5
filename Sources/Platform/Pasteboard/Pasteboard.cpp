/*
 * Anchors the interface's destructor and wraps a string, even an empty one, as one plain-text
 * representation.
 */
#include "Platform/Pasteboard/Pasteboard.hpp"

namespace scrivet {

Pasteboard::~Pasteboard() = default;

PasteboardContents Pasteboard::plainTextContents(std::string_view text) {
    return {{std::string(plainTextType), std::string(text)}};
}

} // namespace scrivet
