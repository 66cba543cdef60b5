#pragma once
// The dictionary's term ranker. So far it holds the two comparison keys that the whole core
// shares for terms: the normalised surface and the normalised phonetic distance.

#include <string>
#include <string_view>

namespace scrivet {

struct DictionaryApplier {
    // Lower-cased, then every character that is neither a letter nor a number dropped:
    // 'Foo-Bar 2' gives 'foobar2'.
    static std::string normalizedSurface(std::string_view text);

    // 0 when the texts are equal ignoring case; otherwise, with s their similarity and L the longer
    // length of their primary Double Metaphone keys: 1 − s when L is 0, else
    // 0.5 × (1 − s) + 0.5 × (edit distance of the keys) / L.
    static double normalizedPhoneticDistance(std::string_view a, std::string_view b);
};

} // namespace scrivet
