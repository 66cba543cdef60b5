#include "ScrivetCore/Biasing/PhoneticIndex.hpp"

#include "ScrivetCore/Biasing/DictionaryApplier.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

namespace scrivet {

namespace {

constexpr unsigned char unitSeparator = 0x1f;
constexpr unsigned char entrySeparator = 0x1e;
constexpr unsigned char escapeByte = 0x1b;

struct Fnv {
    std::uint64_t state = PhoneticIndex::fnvOffsetBasis;

    void mix(unsigned char byte) {
        state ^= byte;
        state *= PhoneticIndex::fnvPrime;
    }
    void mixTerm(std::string_view term) {
        for (const char c : term) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte == unitSeparator || byte == entrySeparator || byte == escapeByte) mix(escapeByte);
            mix(byte);
        }
        mix(unitSeparator);
    }
};

// A set of positions below a known bound, read back in ascending order.
class PositionSet {
public:
    explicit PositionSet(std::size_t bound) : words_((bound + 63) / 64, 0) {}

    void insert(PhoneticIndex::Position p) { words_[p / 64] |= std::uint64_t{1} << (p % 64); }
    void insertAll(std::span<const PhoneticIndex::Position> list) {
        for (const auto p : list) insert(p);
    }
    void remove(const PositionSet& other) {
        for (std::size_t i = 0; i < words_.size(); ++i) words_[i] &= ~other.words_[i];
    }
    // Calls `visit(p)` in ascending order until it returns false.
    template <class F> void forEach(F&& visit) const {
        for (std::size_t i = 0; i < words_.size(); ++i) {
            for (std::uint64_t w = words_[i]; w != 0; w &= w - 1) {
                const auto p = static_cast<PhoneticIndex::Position>(i * 64 + static_cast<std::size_t>(std::countr_zero(w)));
                if (!visit(p)) return;
            }
        }
    }

private:
    std::vector<std::uint64_t> words_;
};

// The grams of a text as `DictionaryApplier::grams(text, 3)` gives them: of ASCII text packed in
// `packed` (as `PackedGrams::pack` packs them) in the order they occur, repeats included, without
// lower-casing or segmenting it (`other` left empty); of other text as strings in `other`, sorted
// and once each (`packed` left empty).
void gramsOf(std::string_view text, std::vector<std::uint32_t>& packed, GramSet& other) {
    other.clear();
    // At most a gram a byte (or one for a short text): written in place, then cut to size.
    packed.resize(text.size() + 1);
    std::size_t count = 0;
    if (!PackedGrams::forEach(text, [&](std::uint32_t gram) { packed[count++] = gram; }))
        other = DictionaryApplier::grams(text, DictionaryApplier::gramSize);
    packed.resize(count);
}

// A packed gram with its first and third bytes swapped: grams of one length sort by this number as
// their texts do. Its own inverse.
std::uint32_t textOrder(std::uint32_t gram) {
    return (gram & 0xFF00FF00U) | (gram & 0xFF) << 16 | (gram >> 16 & 0xFF);
}

std::span<const PhoneticIndex::Position> find(const Buckets& buckets, const std::string& key) {
    if (key.empty()) return {};
    return buckets.find(key);
}

} // namespace

std::uint32_t CanonicalPositions::at(std::string_view text) const {
    const auto* slot = findSlot(text);
    if (!slot) throw std::out_of_range("no position for the text");
    return slot->position;
}

std::uint32_t Buckets::findLong(std::string_view term, std::uint64_t hash) const {
    if (long_.empty()) return PackedGramIds::none;
    const auto mask = long_.size() - 1;
    for (std::size_t i = static_cast<std::size_t>(hash) & mask;; i = (i + 1) & mask) {
        const auto& slot = long_[i];
        if (slot.id == PackedGramIds::none) return PackedGramIds::none;
        if (slot.hash == hash && text(slot.id) == term) return slot.id;
    }
}

void Buckets::insertLong(std::uint64_t hash, std::uint32_t id) {
    if ((longCount_ + 1) * 2 > long_.size()) {
        auto old = std::move(long_);
        long_.assign(std::max<std::size_t>(64, old.size() * 2), LongSlot{});
        longCount_ = 0;
        for (const auto& slot : old)
            if (slot.id != PackedGramIds::none) insertLong(slot.hash, slot.id);
    }
    const auto mask = long_.size() - 1;
    std::size_t i = static_cast<std::size_t>(hash) & mask;
    while (long_[i].id != PackedGramIds::none) i = (i + 1) & mask;
    long_[i] = {hash, id};
    ++longCount_;
}

std::uint32_t Buckets::intern(std::string_view term) {
    const auto next = static_cast<std::uint32_t>(size());
    if (const auto key = packedTiny(term)) {
        const auto found = tiny_.findOrInsert(key, next);
        if (found != PackedGramIds::none) return found;
    } else if (const auto shortKey = packed(term)) {
        const auto found = short_.findOrInsert(shortKey, next);
        if (found != PackedGramIds::none) return found;
    } else {
        const auto found = internLong(term, next);
        if (found != PackedGramIds::none) return found;
    }
    bytes_.append(term);
    textBegin_.push_back(static_cast<std::uint32_t>(bytes_.size()));
    return next;
}

std::uint32_t Buckets::internLong(std::string_view term, std::uint32_t next) {
    const auto hash = static_cast<std::uint64_t>(std::hash<std::string_view>{}(term));
    const auto found = findLong(term, hash);
    if (found == PackedGramIds::none) insertLong(hash, next);
    return found;
}

void Buckets::addPackedGramText(std::uint32_t gram) {
    const char letters[3] = {static_cast<char>(gram & 0xFF), static_cast<char>((gram >> 8) & 0xFF),
                             static_cast<char>((gram >> 16) & 0xFF)};
    bytes_.append(letters, gram >> 24);
    textBegin_.push_back(static_cast<std::uint32_t>(bytes_.size()));
}

std::uint32_t Buckets::id(std::string_view term) const {
    if (const auto key = packedTiny(term)) return tiny_.find(key);
    if (const auto key = packed(term)) return short_.find(key);
    return findLong(term, static_cast<std::uint64_t>(std::hash<std::string_view>{}(term)));
}

void Buckets::finish() {
    // Nothing to do when every term has its list and nothing was added since.
    if (pending_.empty() && start_.size() == size() + 1) return;
    // The additions after the lists made so far.
    const auto listed = std::min<std::size_t>(size(), start_.size() - 1);
    makeLists([&](auto&& add) {
        for (std::uint32_t id = 0; id < listed; ++id)
            for (const auto p : list(id)) add(id, p);
        for (const auto& [id, position] : pending_) add(id, position);
    });
    pending_ = {};
}

std::vector<Buckets::Position> Buckets::at(std::string_view term) const {
    const auto i = id(term);
    if (i == PackedGramIds::none) throw std::out_of_range("no list for the term");
    const auto positions = list(i);
    return {positions.begin(), positions.end()};
}

void TermVocabulary::finish() {
    keys.finish();
    grams.finish();
}

std::uint64_t PhoneticIndex::fingerprintOf(const std::vector<DictionaryEntry>& entries) {
    Fnv fnv;
    for (const auto& entry : entries) {
        fnv.mixTerm(entry.canonical);
        for (const auto& variant : entry.variants) fnv.mixTerm(variant);
        fnv.mix(entrySeparator);
    }
    return fnv.state ^ static_cast<std::uint64_t>(entries.size());
}

bool PhoneticIndex::indexes(const std::vector<DictionaryEntry>& entries) const {
    if (entries.size() != canonicals.size() || entries.size() != entryRefs.size()) return false;
    bool emptyVariant = false;
    for (std::size_t p = 0; p < entries.size(); ++p) {
        const auto& entry = entries[p];
        if (entry.canonical != canonicals[p]) return false;
        // The entry's surfaces as its prepared forms hold them.
        auto next = entryRefs[p].formBegin;
        const auto end = entryRefs[p].formEnd;
        const auto matches = [&](const std::string& surface) {
            if (surface.empty()) return true;
            return next < end && surfaceForms.keys[next++].text == surface;
        };
        if (!matches(entry.canonical)) return false;
        for (const auto& variant : entry.variants) {
            if (!matches(variant)) return false;
            emptyVariant = emptyVariant || variant.empty();
        }
        if (next != end) return false;
    }
    // Empty variants are not indexed but are spelled: where they occur, the fingerprint decides.
    if (emptyVariant || hadEmptyVariant) return fingerprintOf(entries) == fingerprint;
    return true;
}

PhoneticIndex PhoneticIndex::build(const std::vector<DictionaryEntry>& entries, std::uint64_t fingerprint) {
    PhoneticIndex index;
    index.fingerprint = fingerprint;
    index.aliasComponentCounts.reserve(entries.size());
    index.entryRefs.reserve(entries.size());
    std::size_t surfaceCount = 0;
    std::size_t surfaceBytes = 0;
    std::size_t variantCount = 0;
    for (const auto& entry : entries) {
        variantCount += entry.variants.size();
        surfaceCount += entry.canonical.empty() ? 0 : 1;
        surfaceBytes += entry.canonical.size();
        for (const auto& variant : entry.variants) {
            surfaceCount += variant.empty() ? 0 : 1;
            surfaceBytes += variant.size();
        }
    }
    index.surfaceForms.reserve(surfaceCount);
    index.entryByLoweredSurface.reserve(surfaceCount, surfaceBytes);
    std::size_t canonicalBytes = 0;
    for (const auto& entry : entries) canonicalBytes += entry.canonical.size();
    index.canonicals.reserve(entries.size(), canonicalBytes);
    // Normalised surfaces are at most as long as the lower-cased ones, about as long as the surfaces.
    index.normalizedCanonicals.reserve(entries.size(), canonicalBytes);
    index.normalizedVariantBegin.reserve(entries.size() + 1);
    index.normalizedVariants.reserve(variantCount, surfaceBytes - canonicalBytes);
    index.firstIndexByCanonical.reserve(entries.size(), canonicalBytes);

    // The alias forms of every entry, made first so that their storage is reserved once.
    // Entry i's forms are [aliasBegin[i], aliasBegin[i + 1]) of `aliasList`.
    AliasFormList aliasList;
    aliasList.bytes.reserve(2 * surfaceBytes);
    aliasList.forms.reserve(2 * entries.size());
    std::vector<std::uint32_t> aliasBegin;
    aliasBegin.reserve(entries.size() + 1);
    for (const auto& entry : entries) {
        aliasBegin.push_back(static_cast<std::uint32_t>(aliasList.forms.size()));
        appendAliasForms(entry.canonical, aliasList);
    }
    aliasBegin.push_back(static_cast<std::uint32_t>(aliasList.forms.size()));
    const std::size_t aliasCount = aliasList.forms.size();
    // Room for the retrieval terms: up to two codes a surface or form, a gram a byte. Distinct
    // grams are far fewer than their occurrences (and than a fourth of the bytes, in practice), and
    // few words hold more than some thousands: beyond, their table grows.
    const auto distinctGrams = std::min<std::size_t>(surfaceBytes / 4, 4096);
    index.terms.keys.reserve(surfaceCount);
    index.terms.grams.reserveGrams(distinctGrams);
    index.aliasTerms.keys.reserve(aliasCount);
    index.aliasTerms.grams.reserveGrams(distinctGrams);

    // The entry's codes, each packed first letter highest (a code has at most eight ASCII letters):
    // as numbers they sort as their texts do.
    std::vector<std::uint64_t> keys;
    static_assert(Phonetics::maxKeyLength <= 8);
    const auto packCode = [](std::string_view code) {
        std::uint64_t bytes = 0;
        std::memcpy(&bytes, code.data(), std::min<std::size_t>(code.size(), 8));
        return inTextOrder(bytes);
    };
    // (A code has no zero byte: its letters are the bytes above the trailing zeros.)
    const auto unpackCode = [](std::uint64_t packed, char* letters) {
        const auto bytes = inTextOrder(packed);
        std::memcpy(letters, &bytes, 8);
        return std::string_view(letters, 8 - static_cast<std::size_t>(std::countr_zero(packed)) / 8);
    };
    std::vector<std::uint32_t> gramIds;
    std::vector<Position> gramSeen(distinctGrams, 0);
    // Per entry: where its gram terms begin in `entryTerms`.
    std::vector<std::uint32_t> entryKeyTermEnd;
    entryKeyTermEnd.reserve(entries.size());
    index.entryTerms.reserve(2 * surfaceCount + surfaceBytes);
    // The distinct alias forms by id, each with its term ids (codes from `begin`, grams from
    // `keyEnd`, up to `end` in `formTermIds`).
    struct SeenForm {
        std::uint32_t begin = 0;
        std::uint32_t keyEnd = 0;
        std::uint32_t end = 0;
        // Where its text, then its primary and alternate codes, lie in `aliasTexts`.
        std::uint32_t textAt = 0;
        std::uint32_t textSize = 0;
        std::uint8_t primarySize = 0;
        std::uint8_t alternateSize = 0;
    };
    // The index keeps it: room for every form's text and about eight bytes of codes a form (the
    // forms that repeat take none), rather than for the longest codes.
    auto aliasTexts = std::make_shared<std::string>();
    aliasTexts->reserve(aliasList.bytes.size() + 8 * aliasCount);
    // The distinct forms by text: open addressing over their ids, each slot holding the high half of
    // the text's hash and the id; a form's text is that of its first occurrence in `aliasList`.
    // Every alias form's id is found first (ids go to the forms in order of first occurrence), so
    // that the distinct forms' storage is reserved once.
    struct FormSlot {
        std::uint32_t tag = 0;
        std::uint32_t id = PackedGramIds::none;
    };
    // Room for every form at two thirds full at most (and far less, as many forms repeat), so that
    // the table stays small in the cache.
    std::vector<FormSlot> formSlots(std::bit_ceil(aliasCount + aliasCount / 2 + 1));
    std::vector<std::uint32_t> firstFormOf(aliasCount);
    const auto formMask = formSlots.size() - 1;
    std::uint32_t distinctForms = 0;
    index.aliasFormOf.resize(aliasCount);
    for (std::uint32_t a = 0; a < aliasCount; ++a) {
        const auto form = aliasList.text(aliasList.forms[a]);
        const auto hash = static_cast<std::uint64_t>(std::hash<std::string_view>{}(form));
        const auto tag = static_cast<std::uint32_t>(hash >> 32);
        for (std::size_t i = static_cast<std::size_t>(hash) & formMask;; i = (i + 1) & formMask) {
            auto& slot = formSlots[i];
            if (slot.id == PackedGramIds::none) {
                slot = {tag, distinctForms++};
                firstFormOf[slot.id] = a;
                index.aliasFormOf[a] = slot.id;
                break;
            }
            if (slot.tag == tag && aliasList.text(aliasList.forms[firstFormOf[slot.id]]) == form) {
                index.aliasFormOf[a] = slot.id;
                break;
            }
        }
    }
    std::vector<SeenForm> seenForms;
    seenForms.reserve(distinctForms);
    index.aliasForms.reserve(distinctForms);
    // Sized once for two codes and a gram a byte (or one for a short form) of every form.
    std::vector<std::uint32_t> formTermIds(aliasList.bytes.size() + 3 * aliasCount);
    std::size_t formTermCount = 0;
    std::vector<std::uint32_t> packedGrams;
    std::vector<std::uint32_t> newGrams;
    // Per alias gram id: the last distinct form that listed it, plus one.
    std::vector<Position> aliasGramSeen(distinctGrams, 0);
    GramSet otherGrams;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto p = static_cast<Position>(i);
        const auto& entry = entries[i];
        index.hadEmptyVariant = index.hadEmptyVariant ||
                                std::any_of(entry.variants.begin(), entry.variants.end(), [](const auto& v) { return v.empty(); });
        keys.clear();
        // The entry's gram ids are the first `gramCount` of `gramIds`.
        std::size_t gramCount = 0;
        const auto formBegin = static_cast<std::uint32_t>(index.surfaceForms.size());
        // The codes of an ASCII canonical are those of its words written together: the coder reads
        // only the letters, and joining drops only what lies between the words.
        std::optional<Phonetics::Keys> joinedCode;
        // The canonical, then the variants; empty ones left out.
        const auto addSurface = [&](const std::string& surface) {
            auto code = Phonetics::doubleMetaphone(surface);
            if (&surface == &entry.canonical && Text::isASCII(entry.canonical)) joinedCode = code;
            for (const auto* key : {&code.primary, &code.alternate})
                if (!key->empty()) keys.push_back(packCode(*key));
            // ASCII grams come packed, without strings; the others as `grams` makes them.
            // Each gram once: `gramSeen[id]` is the last entry that listed it, plus one. (Made
            // long enough for every id the surface's grams can have, before they are looked at.)
            const auto makeRoom = [&](std::size_t grams) {
                const auto ids = index.terms.grams.size() + grams;
                if (gramSeen.size() < ids) gramSeen.resize(std::max(2 * gramSeen.size(), ids), 0);
            };
            const auto addGram = [&](std::uint32_t id) {
                if (gramSeen[id] == p + 1) return;
                gramSeen[id] = p + 1;
                gramIds[gramCount++] = id;
            };
            // At most a gram a byte, or one for a short text: grown, never cut, so never filled again.
            if (gramIds.size() < gramCount + surface.size() + 1) gramIds.resize(2 * (gramCount + surface.size() + 1));
            makeRoom(surface.size() + 1);
            const bool ascii = PackedGrams::forEach(
                surface, [&](std::uint32_t gram) { addGram(index.terms.grams.internPackedGram(gram)); });
            if (!ascii) {
                const auto grams = DictionaryApplier::grams(surface, DictionaryApplier::gramSize);
                if (gramIds.size() < gramCount + grams.size()) gramIds.resize(2 * (gramCount + grams.size()));
                makeRoom(grams.size());
                for (const auto& gram : grams) addGram(index.terms.grams.intern(gram));
            }
            index.surfaceForms.add(surface, std::move(code.primary));
            index.entryByLoweredSurface.tryEmplace(index.surfaceForms.keys.back().lowered, p);
        };
        if (!entry.canonical.empty()) addSurface(entry.canonical);
        for (const auto& variant : entry.variants)
            if (!variant.empty()) addSurface(variant);
        sortFew(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());

        index.canonicals.push_back(entry.canonical);
        const auto owner = index.firstIndexByCanonical.tryEmplace(entry.canonical, p);
        // The entry's term ids: its codes' ascending, then its grams' (numbered after the codes once
        // every code is known).
        const auto termBegin = static_cast<std::uint32_t>(index.entryTerms.size());
        for (const auto key : keys) {
            char letters[8];
            index.entryTerms.push_back(index.terms.keys.intern(unpackCode(key, letters)));
        }
        sortFew(index.entryTerms.begin() + termBegin, index.entryTerms.end());
        entryKeyTermEnd.push_back(static_cast<std::uint32_t>(index.entryTerms.size()));
        // The gram ids as found, until the lists are made; then in id order, numbered after the codes.
        index.entryTerms.insert(index.entryTerms.end(), gramIds.begin(),
                                gramIds.begin() + static_cast<std::ptrdiff_t>(gramCount));
        index.entryRefs.push_back({owner, formBegin, static_cast<std::uint32_t>(index.surfaceForms.size()), termBegin,
                                   static_cast<std::uint32_t>(index.entryTerms.size())});
        // Normalised from the lower-cased forms made above: the surfaces that are not empty, in order.
        auto nextForm = formBegin;
        const auto normalized = [&](const std::string& surface) {
            return [&](std::string& out) {
                if (!surface.empty())
                    TermDistance::appendNormalizedSurfaceOfLowered(index.surfaceForms.keys[nextForm++].lowered, out);
            };
        };
        index.normalizedCanonicals.pushWritten(normalized(entry.canonical));
        index.normalizedVariantBegin.push_back(static_cast<std::uint32_t>(index.normalizedVariants.size()));
        for (const auto& variant : entry.variants) index.normalizedVariants.pushWritten(normalized(variant));

        std::size_t components = 0;
        for (auto a = aliasBegin[i]; a < aliasBegin[i + 1]; ++a) {
            const auto form = aliasList.text(aliasList.forms[a]);
            const auto provenance = aliasList.forms[a].provenance;
            // A form met before (a first name, a company suffix) takes its codes, grams and term
            // ids from its first occurrence; the terms were then interned in the same order.
            const auto f = index.aliasFormOf[a];
            if (f == seenForms.size()) {
                auto code = provenance == HintProvenance::joinedWhole && joinedCode ? *joinedCode
                                                                                    : Phonetics::doubleMetaphone(form);
                gramsOf(form, packedGrams, otherGrams);
                // Room for two codes and every gram; the ids kept are the first `next`.
                const auto room = formTermCount + 2 + packedGrams.size() + otherGrams.size();
                if (formTermIds.size() < room) formTermIds.resize(2 * room);
                auto next = formTermCount;
                SeenForm seen{static_cast<std::uint32_t>(next), 0, 0};
                if (!code.primary.empty()) formTermIds[next++] = index.aliasTerms.keys.intern(code.primary);
                if (!code.alternate.empty() && code.alternate != code.primary)
                    formTermIds[next++] = index.aliasTerms.keys.intern(code.alternate);
                seen.keyEnd = static_cast<std::uint32_t>(next);
                if (!packedGrams.empty()) {
                    // Known grams give their ids in any order (the ids are sorted later); new ones
                    // are numbered in the order of their texts, as when all are interned sorted.
                    const auto stamp = static_cast<Position>(seenForms.size() + 1);
                    newGrams.clear();
                    // (Known grams' ids are below the count of grams.)
                    if (aliasGramSeen.size() < index.aliasTerms.grams.size())
                        aliasGramSeen.resize(2 * index.aliasTerms.grams.size(), 0);
                    for (const auto gram : packedGrams) {
                        const auto id = index.aliasTerms.grams.findPackedGram(gram);
                        if (id == PackedGramIds::none) {
                            newGrams.push_back(textOrder(gram));
                            continue;
                        }
                        if (aliasGramSeen[id] == stamp) continue;
                        aliasGramSeen[id] = stamp;
                        formTermIds[next++] = id;
                    }
                    sortFew(newGrams.begin(), newGrams.end());
                    newGrams.erase(std::unique(newGrams.begin(), newGrams.end()), newGrams.end());
                    for (const auto gram : newGrams)
                        formTermIds[next++] = index.aliasTerms.grams.internPackedGram(textOrder(gram));
                } else
                    for (const auto& gram : otherGrams) formTermIds[next++] = index.aliasTerms.grams.intern(gram);
                formTermCount = next;
                seen.end = static_cast<std::uint32_t>(next);
                seen.textAt = static_cast<std::uint32_t>(aliasTexts->size());
                seen.textSize = static_cast<std::uint32_t>(form.size());
                seen.primarySize = static_cast<std::uint8_t>(code.primary.size());
                seen.alternateSize = static_cast<std::uint8_t>(code.alternate.size());
                aliasTexts->append(form).append(code.primary).append(code.alternate);
                seenForms.push_back(seen);
                index.aliasForms.add(std::string(form), std::move(code.primary));
            }
            if (provenance != HintProvenance::joinedWhole) ++components;
        }
        index.aliasComponentCounts.push_back(components);
    }
    index.normalizedVariantBegin.push_back(static_cast<std::uint32_t>(index.normalizedVariants.size()));

    // Every alias form's reference, viewing its distinct form's text and codes (placed for good now).
    index.allAliasRefs.reserve(aliasCount);
    const std::string_view texts(*aliasTexts);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        for (auto a = aliasBegin[i]; a < aliasBegin[i + 1]; ++a) {
            const auto& seen = seenForms[index.aliasFormOf[a]];
            const auto codesAt = seen.textAt + seen.textSize;
            index.allAliasRefs.push_back({static_cast<Position>(i), texts.substr(seen.textAt, seen.textSize),
                                          texts.substr(codesAt, seen.primarySize),
                                          texts.substr(codesAt + seen.primarySize, seen.alternateSize),
                                          aliasList.forms[a].provenance});
        }
    }
    index.aliasTexts = std::move(aliasTexts);

    // Retrieval terms by id, with the positions listed under them: each entry's code ids and gram
    // ids as found, each alias form's its distinct form's. Then each entry's and each alias form's
    // ids from the lists, ascending (codes come first).
    const std::span<const std::uint32_t> entryTermIds(index.entryTerms);
    index.terms.keys.setLists(entries.size(), [&](std::size_t p) {
        return entryTermIds.subspan(index.entryRefs[p].termBegin, entryKeyTermEnd[p] - index.entryRefs[p].termBegin);
    });
    index.terms.grams.setLists(entries.size(), [&](std::size_t p) {
        return entryTermIds.subspan(entryKeyTermEnd[p], index.entryRefs[p].termEnd - entryKeyTermEnd[p]);
    });
    const std::span<const std::uint32_t> formTerms(formTermIds);
    index.aliasTerms.keys.setLists(aliasCount, [&](std::size_t r) {
        const auto& seen = seenForms[index.aliasFormOf[r]];
        return formTerms.subspan(seen.begin, seen.keyEnd - seen.begin);
    });
    index.aliasTerms.grams.setLists(aliasCount, [&](std::size_t r) {
        const auto& seen = seenForms[index.aliasFormOf[r]];
        return formTerms.subspan(seen.keyEnd, seen.end - seen.keyEnd);
    });
    index.terms.finish();
    const auto codes = static_cast<std::uint32_t>(index.terms.keys.size());
    // An entry's gram ids ascending, read off the gram lists in id order (`entryKeyTermEnd[p]` the
    // next place of entry p's).
    for (std::uint32_t g = 0; g < index.terms.grams.size(); ++g)
        for (const auto p : index.terms.grams.list(g)) index.entryTerms[entryKeyTermEnd[p]++] = codes + g;
    // Each alias form's term ids: its distinct form's codes ascending, then its gram ids ascending,
    // read off the gram lists in id order.
    index.aliasTerms.finish();
    const auto aliasCodes = static_cast<std::uint32_t>(index.aliasTerms.keys.size());
    for (const auto& seen : seenForms) sortFew(formTermIds.begin() + seen.begin, formTermIds.begin() + seen.keyEnd);
    index.aliasTermBegin.assign(aliasCount + 1, 0);
    index.aliasKeyTermEnd.resize(aliasCount);
    std::size_t aliasTermCount = 0;
    for (const auto f : index.aliasFormOf) aliasTermCount += seenForms[f].end - seenForms[f].begin;
    index.aliasFormTerms.resize(aliasTermCount);
    // The next place of alias form r's gram ids.
    std::vector<std::uint32_t> gramPlace(aliasCount);
    std::uint32_t next = 0;
    for (std::size_t r = 0; r < aliasCount; ++r) {
        const auto& seen = seenForms[index.aliasFormOf[r]];
        std::copy(formTermIds.begin() + seen.begin, formTermIds.begin() + seen.keyEnd, index.aliasFormTerms.begin() + next);
        const auto keyEnd = next + (seen.keyEnd - seen.begin);
        index.aliasKeyTermEnd[r] = keyEnd;
        gramPlace[r] = keyEnd;
        next = keyEnd + (seen.end - seen.keyEnd);
        index.aliasTermBegin[r + 1] = next;
    }
    for (std::uint32_t g = 0; g < index.aliasTerms.grams.size(); ++g)
        for (const auto r : index.aliasTerms.grams.list(g)) index.aliasFormTerms[gramPlace[r]++] = aliasCodes + g;
    return index;
}

void PhoneticIndex::finishAliasTerms() {
    aliasTerms.finish();
    auto formTerms = inverted(allAliasRefs.size(), aliasTerms.size(),
                              [this](std::size_t id) { return aliasTerms.postings(static_cast<std::uint32_t>(id)); });
    aliasFormTerms = std::move(formTerms.items);
    aliasTermBegin = std::move(formTerms.start);
    const auto codes = static_cast<std::uint32_t>(aliasTerms.keys.size());
    aliasKeyTermEnd.clear();
    aliasKeyTermEnd.reserve(allAliasRefs.size());
    for (std::size_t r = 0; r < allAliasRefs.size(); ++r) {
        auto keyEnd = aliasTermBegin[r];
        while (keyEnd < aliasTermBegin[r + 1] && aliasFormTerms[keyEnd] < codes) ++keyEnd;
        aliasKeyTermEnd.push_back(keyEnd);
    }
}

std::vector<std::string_view> PhoneticIndex::surfacesOf(Position p) const {
    std::vector<std::string_view> out;
    for (auto f = entryRefs[p].formBegin; f < entryRefs[p].formEnd; ++f) out.emplace_back(surfaceForms.keys[f].text);
    return out;
}

GramSet PhoneticIndex::aliasGrams(std::size_t r) const {
    const auto codes = static_cast<std::uint32_t>(aliasTerms.keys.size());
    GramSet out;
    for (auto t = aliasKeyTermEnd[r]; t < aliasTermBegin[r + 1]; ++t) out.emplace_back(aliasTerms.grams.text(aliasFormTerms[t] - codes));
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<PhoneticIndex::Position> PhoneticIndex::lookup(const Phonetics::Keys& spanKey, const GramSet& spanGrams,
                                                           const Buckets& keys, const Buckets& grams) {
    std::vector<std::span<const Position>> lists;
    lists.reserve(2 + spanGrams.size());
    lists.push_back(find(keys, spanKey.primary));
    lists.push_back(find(keys, spanKey.alternate));
    for (const auto& gram : spanGrams) lists.push_back(find(grams, gram));

    std::size_t bound = 0;
    for (const auto list : lists)
        if (!list.empty()) bound = std::max<std::size_t>(bound, list.back() + 1);
    PositionSet set(bound);
    for (const auto list : lists) set.insertAll(list);
    std::vector<Position> out;
    set.forEach([&](Position p) {
        out.push_back(p);
        return true;
    });
    return out;
}

std::vector<const PhoneticIndex::AliasRef*> PhoneticIndex::aliasCandidates(const Phonetics::Keys& spanKey,
                                                                           const GramSet& spanGrams) const {
    PositionSet keyHits(allAliasRefs.size());
    keyHits.insertAll(find(aliasTerms.keys, spanKey.primary));
    keyHits.insertAll(find(aliasTerms.keys, spanKey.alternate));
    PositionSet gramHits(allAliasRefs.size());
    for (const auto& gram : spanGrams) gramHits.insertAll(find(aliasTerms.grams, gram));
    gramHits.remove(keyHits);

    std::vector<const AliasRef*> out;
    const auto take = [&](Position r) {
        out.push_back(&allAliasRefs[r]);
        return out.size() < maxAliasCandidates;
    };
    keyHits.forEach(take);
    if (out.size() < maxAliasCandidates) gramHits.forEach(take);
    return out;
}

} // namespace scrivet
