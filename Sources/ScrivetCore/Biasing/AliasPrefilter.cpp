#include "ScrivetCore/Biasing/AliasPrefilter.hpp"

#include <algorithm>

namespace scrivet {

namespace {

bool sharesCode(const PhoneticIndex::AliasRef& form, const Phonetics::Keys& spanKey) {
    for (const auto* code : {&form.primary, &form.alternate}) {
        if (code->empty()) continue;
        if (*code == spanKey.primary || *code == spanKey.alternate) return true;
    }
    return false;
}

// Both sets are ascending.
bool meets(const GramSet& a, const GramSet& b) {
    auto i = a.begin();
    auto j = b.begin();
    while (i != a.end() && j != b.end()) {
        if (*i == *j) return true;
        if (*i < *j) ++i;
        else ++j;
    }
    return false;
}

std::vector<const PhoneticIndex::AliasRef*> scanned(const PhoneticIndex& index, const Phonetics::Keys& spanKey,
                                                    const GramSet& spanGrams) {
    std::vector<const PhoneticIndex::AliasRef*> keyHits;
    std::vector<const PhoneticIndex::AliasRef*> gramHits;
    for (const auto& form : index.allAliasRefs) {
        if (sharesCode(form, spanKey)) keyHits.push_back(&form);
        else if (meets(form.grams, spanGrams)) gramHits.push_back(&form);
    }
    keyHits.insert(keyHits.end(), gramHits.begin(), gramHits.end());
    if (keyHits.size() > PhoneticIndex::maxAliasCandidates) keyHits.resize(PhoneticIndex::maxAliasCandidates);
    return keyHits;
}

} // namespace

std::vector<const PhoneticIndex::AliasRef*> aliasCandidates(AliasPrefilter prefilter, const PhoneticIndex& index,
                                                            const Phonetics::Keys& spanKey, const GramSet& spanGrams) {
    switch (prefilter) {
    case AliasPrefilter::buckets: return index.aliasCandidates(spanKey, spanGrams);
    case AliasPrefilter::blockPredicateScan: return scanned(index, spanKey, spanGrams);
    case AliasPrefilter::fullScan: break;
    }
    std::vector<const PhoneticIndex::AliasRef*> all;
    all.reserve(index.allAliasRefs.size());
    for (const auto& form : index.allAliasRefs) all.push_back(&form);
    return all;
}

} // namespace scrivet
