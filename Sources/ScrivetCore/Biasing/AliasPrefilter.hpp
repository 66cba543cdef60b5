#pragma once
// How the alias forms to compare with one draft span are retrieved from the phonetic index.

#include "ScrivetCore/Biasing/PhoneticIndex.hpp"

#include <vector>

namespace scrivet {

enum class AliasPrefilter {
    // The index's buckets: forms sharing a code with the span, then forms sharing only a gram,
    // each group in index order, at most 256.
    buckets,
    // The same list, found by testing every form in index order.
    blockPredicateScan,
    // Every alias form of the index, in index order, without limit.
    fullScan,
};

// The alias forms of `index` to compare with a span of these codes and grams.
std::vector<const PhoneticIndex::AliasRef*> aliasCandidates(AliasPrefilter prefilter, const PhoneticIndex& index,
                                                            const Phonetics::Keys& spanKey, const GramSet& spanGrams);

} // namespace scrivet
