/*
 * Stores and looks up words in NFC; ASCII words skip the normalization because NFC leaves them
 * unchanged, so both paths meet on one key.
 */
#include "ScrivetCore/Dictionary/WordSet.hpp"

#include "ScrivetCore/Support/Text.hpp"

namespace scrivet {

void WordSet::insert(std::string_view word) {
    if (Text::isASCII(word)) {
        words_.emplace(word);
    } else {
        words_.insert(Text::nfc(word));
    }
}

bool WordSet::contains(std::string_view word) const {
    if (Text::isASCII(word)) return words_.find(word) != words_.end();
    return words_.find(std::string_view(Text::nfc(word))) != words_.end();
}

} // namespace scrivet
