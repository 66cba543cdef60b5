/*
 * Retrieves the alias forms of a phonetic index to compare with one span of a draft, in one of
 * three ways picked by the caller. Two short tests, on phonetic codes and on gram ids, feed a
 * linear scan that lists code matches before gram matches and cuts the list at a cap. The returned
 * pointers lead into the index, so it must outlive them.
 */
#include "ScrivetCore/Biasing/AliasPrefilter.hpp"

#include <algorithm>
#include <span>

namespace scrivet {

namespace {

bool sharesCode(const PhoneticIndex::AliasRef& form, const Phonetics::Keys& spanKey) {
    for (const auto* code : {&form.primary, &form.alternate}) {
        // An absent code matches nothing: without this skip, a form and a span that both lack an
        // alternate would count as sharing one.
        if (code->empty()) continue;
        if (*code == spanKey.primary || *code == spanKey.alternate) return true;
    }
    return false;
}

// Both lists are ascending.
bool meets(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) {
    auto i = a.begin();
    auto j = b.begin();
    while (i != a.end() && j != b.end()) {
        if (*i == *j) return true;
        // Dropping the smaller head loses no match, as both lists ascend: 3, 9 against 5, 9 passes
        // 3, then 5, and meets at 9.
        if (*i < *j) ++i;
        else ++j;
    }
    return false;
}

std::vector<const PhoneticIndex::AliasRef*> scanned(const PhoneticIndex& index, const Phonetics::Keys& spanKey,
                                                    const GramSet& spanGrams) {
    // The span's grams as term ids, to meet each form's gram terms (ascending, after its codes).
    std::vector<std::uint32_t> spanGramIds;
    for (const auto& gram : spanGrams)
        if (const auto id = index.aliasTerms.gramId(gram); id != PackedGramIds::none) spanGramIds.push_back(id);
    std::sort(spanGramIds.begin(), spanGramIds.end());
    std::vector<const PhoneticIndex::AliasRef*> keyHits;
    std::vector<const PhoneticIndex::AliasRef*> gramHits;
    for (std::size_t r = 0; r < index.allAliasRefs.size(); ++r) {
        const auto& form = index.allAliasRefs[r];
        const std::span<const std::uint32_t> formGramIds(index.aliasFormTerms.data() + index.aliasKeyTermEnd[r],
                                                         index.aliasFormTerms.data() + index.aliasTermBegin[r + 1]);
        if (sharesCode(form, spanKey)) keyHits.push_back(&form);
        else if (meets(formGramIds, spanGramIds)) gramHits.push_back(&form);
    }
    // Gram hits go last so that the cap cuts them first: with a cap of 256, 250 code hits and 20
    // gram hits lose the last 14 gram hits.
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
