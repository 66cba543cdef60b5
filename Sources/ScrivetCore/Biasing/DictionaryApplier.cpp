// Term matching: the window scan over the phonetic index, the relative gate and the match builder.

#include "ScrivetCore/Biasing/DictionaryApplier.hpp"

#include "ScrivetCore/Addresses/AddressEvidence.hpp"
#include "ScrivetCore/Words/CommonWords.hpp"
#include "ScrivetCore/Biasing/DictionaryApplierDetail.hpp"
#include "ScrivetCore/Words/Tokenizer.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <utility>
#include <unordered_set>

namespace scrivet {

using namespace DictionaryRanking;

namespace {

// The distance of the ceilingOnly ranking tried between the near-exact one and the whole one when
// no clean-up pass knows the distances (the bound up to which the scan computes pairs at once).
constexpr double middleDistance = 0.3;

// The gate survivors of a table, closest first, then by canonical; `excluded` canonicals are left out.
std::vector<CandidateTable::Slot> survivors(const CandidateTable& table, const PhoneticIndex& index, GateMode mode,
                                            double ceiling, std::optional<double> reference,
                                            const std::vector<bool>* excluded) {
    std::vector<CandidateTable::Slot> kept;
    for (const auto& slot : table.slots()) {
        if (excluded && (*excluded)[slot.owner]) continue;
        if (passesGate(mode, ceiling, reference, slot.npd)) kept.push_back(slot);
    }
    std::sort(kept.begin(), kept.end(), [&](const auto& a, const auto& b) {
        if (a.npd != b.npd) return a.npd < b.npd;
        return index.canonicals[a.owner] < index.canonicals[b.owner];
    });
    return kept;
}

// Whether the window is a form the entry at `p` is known to take (see `hasDirectionalEvidence`),
// from the normalised surfaces the index holds.
bool directionalEvidence(const Window& window, const PhoneticIndex& index, Position p, const DictionaryEntry& entry) {
    const auto& surface = window.normalizedSurface();
    const auto same = [&](std::string_view normalized) { return Text::canonicalEquals(surface, normalized); };
    if (same(index.normalizedCanonicals[p])) return true;
    for (auto v = index.normalizedVariantBegin[p]; v < index.normalizedVariantBegin[p + 1]; ++v)
        if (same(index.normalizedVariants[v])) return true;
    if (!entry.confusions) return false;
    const std::int64_t required = window.everyWordCommon() ? 2 : 1;
    return std::any_of(entry.confusions->begin(), entry.confusions->end(), [&](const auto& c) {
        return c.count >= required && same(DictionaryApplier::normalizedSurface(c.heard));
    });
}

// `quarantined`: `entry.isEdgeTruncationQuarantinedEntry()`.
DictionaryApplier::RankedMatch wholeMatch(const DictionaryEntry& entry, const PhoneticIndex& index, Position p,
                                          double npd, const Window& window, bool quarantined) {
    const auto& span = window.span();
    CleanupHint hint;
    hint.canonical = index.canonicals[p];
    hint.learningPolicy = entry.learningPolicy;
    if (quarantined) {
        hint.trust = HintTrust::provisional;
    } else {
        const bool enforced = entry.isEnforced();
        const bool directional = directionalEvidence(window, index, p, entry);
        if (directional && (enforced || !window.onlyCommonWords())) hint.heardNear = span;
        hint.soundsLike = entry.firstVariants();
        hint.trust = enforced ? HintTrust::high : HintTrust::provisional;
        hint.knownConfusions = entry.topConfusions();
        if (enforced && !directional && npd <= DictionaryApplier::nearExactDistance) hint.nearExact = span;
    }
    return {std::move(hint), span, HintProvenance::whole, npd, 1.0};
}

// Per entry of a list, `isEdgeTruncationQuarantinedEntry`, worked out on first need (a pure function
// of the entry, so two threads that work it out at once store the same mark).
struct QuarantineMarks {
    explicit QuarantineMarks(std::size_t entryCount) : marks(entryCount) {}
    bool quarantined(const std::vector<DictionaryEntry>& entries, std::size_t p) {
        // 0: not known yet; 1: not quarantined; 2: quarantined.
        auto mark = marks[p].load(std::memory_order_relaxed);
        if (mark == 0) {
            mark = entries[p].isEdgeTruncationQuarantinedEntry() ? 2 : 1;
            marks[p].store(mark, std::memory_order_relaxed);
        }
        return mark == 2;
    }
    std::vector<std::atomic<std::uint8_t>> marks;
};

} // namespace

// The whole-word pass of mode bestInexact over a draft's words: its table and what it learnt of
// the reference. The table holds every canonical's least distance up to `exactTo` exactly (the
// pass's last bound: its bound only fell, and a pair it left out was beyond the bound then), so it
// also gives the ceilingOnly rankings within that distance.
struct DictionaryRanking::WholeScan {
    explicit WholeScan(std::size_t entryCount) : table(entryCount) {}
    CandidateTable table;
    ScanState state;
    double exactTo = DictionaryApplier::nearExactDistance;
};

// What the last draft gave: the ceilingOnly rankings of the last text asked for (within the
// near-exact distance, and whole), with the entry list they were made from; and the windows of the
// last words ranked, lent to one ranking at a time (a window fills its tables on first use); and
// what was made of the last entry list for the clean-up hints and the address re-pass, and of the
// entries of the last index for the hints of the rankings.
// Thread safety: callable from any thread; the lock guards only reading and replacing the records,
// the rankings run outside it.
class DictionaryApplier::DraftMemo {
public:
    using Matches = std::shared_ptr<const std::vector<RankedMatch>>;

    // The rankings kept per text: within the near-exact distance, within what the text's whole-word
    // pass knows exactly (without a pass, within a middle distance), and within the ceiling.
    enum class Reach { nearExact, known, whole };

    Matches find(std::string_view text, const SharedEntries& entries, Reach reach) {
        const std::lock_guard hold(lock_);
        if (entries_ != entries || text_ != text) return nullptr;
        return slot(reach);
    }
    void store(std::string_view text, const SharedEntries& entries, Reach reach, Matches matches) {
        const std::lock_guard hold(lock_);
        if (entries_ != entries || text_ != text) {
            text_ = text;
            entries_ = entries; // kept alive, so that no other list can take its address
            nearExact_ = nullptr;
            known_ = nullptr;
            whole_ = nullptr;
        }
        slot(reach) = std::move(matches);
    }

    // The windows of these words when they are the last ones ranked and no other ranking holds them.
    std::unique_ptr<DraftWindows> borrowWindows(const std::vector<std::string>& words) {
        const std::lock_guard hold(lock_);
        if (!windows_ || words_ != words) return nullptr;
        return std::move(windows_);
    }
    void returnWindows(const std::vector<std::string>& words, std::unique_ptr<DraftWindows> windows) {
        std::unique_ptr<DraftWindows> replaced;
        {
            const std::lock_guard hold(lock_);
            // Borrowed windows come back to the words they were lent for: those are not copied again.
            if (words_ != words) words_ = words;
            replaced = std::exchange(windows_, std::move(windows));
        }
        // The windows replaced are freed outside the lock.
    }

    // The words of this text, when it is the last one tokenized.
    std::shared_ptr<const std::vector<std::string>> findWords(std::string_view text) {
        const std::lock_guard hold(lock_);
        return tokenized_ && tokenizedText_ == text ? tokenized_ : nullptr;
    }
    void storeWords(std::string_view text, std::shared_ptr<const std::vector<std::string>> words) {
        // The words replaced are freed after the lock is let go.
        std::shared_ptr<const std::vector<std::string>> replaced;
        const std::lock_guard hold(lock_);
        tokenizedText_ = text;
        replaced = std::exchange(tokenized_, std::move(words));
    }

    // The evidence windows of these words, when they are the last ones asked for.
    std::shared_ptr<const EvidenceTable> findEvidence(const std::vector<std::string>& words) {
        const std::lock_guard hold(lock_);
        return evidence_ && evidenceWords_ == words ? evidence_ : nullptr;
    }
    void storeEvidence(const std::vector<std::string>& words, std::shared_ptr<const EvidenceTable> evidence) {
        // The table replaced is freed after the lock is let go.
        std::shared_ptr<const EvidenceTable> replaced;
        const std::lock_guard hold(lock_);
        evidenceWords_ = words;
        replaced = std::exchange(evidence_, std::move(evidence));
    }

    // The whole-word pass of these words over this index within this ceiling, when it is the last
    // one made (`cleanup`: asked for by a clean-up ranking). The index is held, so that no other
    // index can take its address.
    std::shared_ptr<const WholeScan> findWholeScan(const std::vector<std::string>& words,
                                                   const std::shared_ptr<const PhoneticIndex>& index, double ceiling,
                                                   bool cleanup) {
        const std::lock_guard hold(lock_);
        auto& kept = wholeScan_;
        if (!kept.made || kept.index != index || kept.ceiling != ceiling || kept.words != words) return nullptr;
        kept.cleanup = kept.cleanup || cleanup;
        return kept.made;
    }
    void storeWholeScan(const std::vector<std::string>& words, const std::shared_ptr<const PhoneticIndex>& index,
                        double ceiling, std::shared_ptr<const WholeScan> made, bool cleanup) {
        WholeScanRecord replaced;
        const std::lock_guard hold(lock_);
        replaced = std::exchange(wholeScan_, {words, index, ceiling, std::move(made), cleanup});
    }
    // Per entry of the list of this index, whether it is quarantined, kept for the last index asked
    // for: the rankings of a draft, and of the drafts after it, build hints of the same entries.
    std::shared_ptr<QuarantineMarks> quarantineMarksOf(const std::shared_ptr<const PhoneticIndex>& index,
                                                       std::size_t entryCount) {
        std::shared_ptr<QuarantineMarks> replaced;
        const std::lock_guard hold(lock_);
        if (marksIndex_ != index || !marks_) {
            marksIndex_ = index;
            replaced = std::exchange(marks_, std::make_shared<QuarantineMarks>(entryCount));
        }
        return marks_;
    }

    // Whether the last pass kept served a clean-up ranking: the drafts are then likely to be given
    // one each, and a pass made for another ranking is likely to serve again.
    bool cleanupFollows() {
        const std::lock_guard hold(lock_);
        return wholeScan_.cleanup;
    }

    // What was made of the last entry list asked for (each kind kept on its own).
    template <class Made>
    struct OfList {
        SharedEntries entries;
        std::shared_ptr<const Made> made;
    };
    template <class Made>
    std::shared_ptr<const Made> find(const OfList<Made>& record, const SharedEntries& entries) {
        const std::lock_guard hold(lock_);
        return record.entries == entries ? record.made : nullptr;
    }
    template <class Made>
    void store(OfList<Made>& record, const SharedEntries& entries, std::shared_ptr<const Made> made) {
        const std::lock_guard hold(lock_);
        record = {entries, std::move(made)};
    }
    // The record's, when it was made of this list; else `make()`, kept.
    template <class Made, class Make>
    std::shared_ptr<const Made> ofList(OfList<Made>& record, const SharedEntries& entries, const Make& make) {
        if (auto found = find(record, entries)) return found;
        auto made = std::make_shared<const Made>(make());
        store(record, entries, made);
        return made;
    }

    OfList<std::vector<AddressEvidence::EnrolledAddress>> addresses;
    OfList<DictionaryRanking::HeardSurfaces> heardSurfaces;
    OfList<std::vector<AddressCarrier::EnrolledEmail>> trustedEmails;

private:
    struct WholeScanRecord {
        std::vector<std::string> words;
        std::shared_ptr<const PhoneticIndex> index;
        double ceiling = 0;
        std::shared_ptr<const WholeScan> made;
        bool cleanup = false;
    };
    Matches& slot(Reach reach) {
        return reach == Reach::whole ? whole_ : reach == Reach::known ? known_ : nearExact_;
    }

    std::mutex lock_;
    WholeScanRecord wholeScan_;
    std::shared_ptr<const PhoneticIndex> marksIndex_;
    std::shared_ptr<QuarantineMarks> marks_;
    std::string tokenizedText_;
    std::shared_ptr<const std::vector<std::string>> tokenized_;
    std::vector<std::string> evidenceWords_;
    std::shared_ptr<const EvidenceTable> evidence_;
    std::string text_;
    SharedEntries entries_;
    Matches nearExact_;
    Matches known_;
    Matches whole_;
    std::vector<std::string> words_;
    std::unique_ptr<DraftWindows> windows_;
};

// The windows of a draft's words (and sub-words, when given) for one ranking: those of the last
// words ranked when no other ranking holds them, else new ones; handed back to the memo after.
class DictionaryApplier::LentWindows {
public:
    LentWindows(DraftMemo& memo, const std::vector<std::string>& words,
                const std::optional<std::vector<std::string>>& subWords)
        : memo_(memo), words_(words), windows_(memo.borrowWindows(words)) {
        if (!windows_) windows_ = std::make_unique<DraftWindows>(words, subWords);
        else if (subWords) windows_->addSubWords(words, *subWords);
        windows_->useSubWords(subWords.has_value());
    }
    ~LentWindows() { memo_.returnWindows(words_, std::move(windows_)); }
    LentWindows(const LentWindows&) = delete;
    LentWindows& operator=(const LentWindows&) = delete;

    const DraftWindows& operator*() const { return *windows_; }

private:
    DraftMemo& memo_;
    const std::vector<std::string>& words_;
    std::unique_ptr<DraftWindows> windows_;
};

// --- Shared pieces ---------------------------------------------------------------------------------

std::optional<double> DictionaryRanking::gateReference(GateMode mode, const std::vector<double>& distances) {
    std::optional<double> reference;
    if (mode == GateMode::ceilingOnly) return reference;
    for (const double d : distances) {
        if (mode == GateMode::bestInexact && d < DictionaryApplier::nearExactDistance) continue;
        if (!reference || d < *reference) reference = d;
    }
    return reference;
}

bool DictionaryRanking::passesGate(GateMode mode, double ceiling, std::optional<double> reference, double npd) {
    if (mode == GateMode::ceilingOnly) return npd <= ceiling;
    if (npd < DictionaryApplier::nearExactDistance) return true;
    return reference && npd <= DictionaryApplier::gateSlack * *reference && npd <= ceiling;
}

bool DictionaryRanking::onlyCommonWords(std::string_view span) {
    const auto words = Tokenizer::words(span);
    return !words.empty() &&
           std::all_of(words.begin(), words.end(), [](const auto& w) { return CommonWords::isCommonOrContraction(w); });
}

// --- The applier ---------------------------------------------------------------------------------

DictionaryApplier::DictionaryApplier(int maxPromptTerms_, int maxCleanupHints_, double cleanupCeiling_,
                                     bool enableAliasRetrieval_, int maxOrthographicCleanupHints_,
                                     AliasPrefilter aliasPrefilter_)
    : maxPromptTerms(maxPromptTerms_), maxCleanupHints(maxCleanupHints_), cleanupCeiling(cleanupCeiling_),
      enableAliasRetrieval(enableAliasRetrieval_), aliasPrefilter(aliasPrefilter_),
      maxOrthographicCleanupHints(maxOrthographicCleanupHints_), indexCache(std::make_shared<PhoneticIndexCache>()),
      draftMemo_(std::make_shared<DraftMemo>()) {}

double DictionaryApplier::ceiling(RelativeGateMode mode) const {
    return mode == RelativeGateMode::bestInexact ? cleanupCeiling : absoluteCeiling;
}

double DictionaryApplier::normalizedPhoneticDistance(std::string_view a, std::string_view b) {
    return TermDistance::normalizedPhoneticDistance(a, b);
}

bool DictionaryApplier::hasDirectionalEvidence(std::string_view span, const DictionaryEntry& entry) {
    const auto surface = normalizedSurface(span);
    const auto same = [&](std::string_view form) { return Text::canonicalEquals(surface, normalizedSurface(form)); };
    if (same(entry.canonical)) return true;
    if (std::any_of(entry.variants.begin(), entry.variants.end(), same)) return true;
    if (!entry.confusions) return false;
    // A span made only of common words must have been heard twice.
    const auto words = Tokenizer::words(span);
    const bool common = std::all_of(words.begin(), words.end(),
                                    [](const auto& w) { return CommonWords::isCommonOrContraction(w); });
    const std::int64_t required = common ? 2 : 1;
    return std::any_of(entry.confusions->begin(), entry.confusions->end(),
                       [&](const auto& c) { return c.count >= required && same(c.heard); });
}

CanonicalMap<const DictionaryEntry*> DictionaryApplier::firstEntryByCanonical(const std::vector<DictionaryEntry>& entries) {
    CanonicalMap<const DictionaryEntry*> map;
    map.reserve(entries.size());
    for (const auto& entry : entries) map.try_emplace(entry.canonical, &entry);
    return map;
}

DictionaryApplier::RankedResult DictionaryApplier::rankedMatches(std::string_view draft, const UserDictionary& dict,
                                                                 RelativeGateMode mode, bool expandFusedTokens,
                                                                 bool includeAliases, Date) const {
    const auto entries = dict.allShared();
    return ranked(draft, *entries, indexCache->indexOfShared(entries), mode, expandFusedTokens, includeAliases);
}

DictionaryApplier::RankedResult DictionaryApplier::rankedMatches(std::string_view draft,
                                                                 const std::vector<DictionaryEntry>& entries,
                                                                 RelativeGateMode mode, bool expandFusedTokens,
                                                                 bool includeAliases) const {
    if (entries.empty()) return {};
    return ranked(draft, entries, indexCache->index(entries), mode, expandFusedTokens, includeAliases);
}

DictionaryApplier::RankedResult DictionaryApplier::ranked(std::string_view draft,
                                                          const std::vector<DictionaryEntry>& entries,
                                                          const std::shared_ptr<const PhoneticIndex>& index,
                                                          RelativeGateMode mode, bool expandFusedTokens,
                                                          bool includeAliases, std::optional<double> within,
                                                          DeferredAliasPass* deferred) const {
    // The draft is tokenized once for all the rankings and bias terms of a take.
    const auto wordsHeld = draftWordsOf(draft);
    const auto& words = *wordsHeld;
    if (words.empty() || entries.empty()) return {};
    const double limit = mode == RelativeGateMode::ceilingOnly && within ? *within : ceiling(mode);

    const auto subWords = expandFusedTokens ? subWordExpandedTokens(words) : std::nullopt;
    // The windows of the last words ranked serve again, with the sub-words' added when asked for.
    const LentWindows lent(*draftMemo_, words, subWords);
    const DraftWindows& draftWindows = *lent;
    const auto& windows = draftWindows.windows;
    const std::size_t wordWindows = draftWindows.wholeCount;

    // A canonical retrieved but left out was beyond every bound: a reference exists, and is far.
    const auto farReference = [](bool far) {
        return far ? std::optional(std::numeric_limits<double>::infinity()) : std::nullopt;
    };
    const auto lesser = [](std::optional<double> a, std::optional<double> b) {
        if (!a || (b && *b < *a)) return b;
        return a;
    };
    ScanState state;

    // Whole-token pass. Mode bestInexact's is made once per draft and index; it serves the
    // ceilingOnly rankings within what it knows exactly too (without sub-words or aliases, which
    // would read the rest of its table). Those within the near-exact distance make it for the
    // clean-up ranking when the last draft had one: it costs more than their own.
    const bool cleanup = mode == RelativeGateMode::bestInexact;
    const bool plainCeiling = mode == RelativeGateMode::ceilingOnly && !subWords && !includeAliases;
    const bool sharedPass = cleanup || (plainCeiling && limit <= nearExactDistance);
    const double sharedCeiling = ceiling(RelativeGateMode::bestInexact);
    std::shared_ptr<const WholeScan> shared =
        sharedPass || plainCeiling ? draftMemo_->findWholeScan(words, index, sharedCeiling, cleanup) : nullptr;
    if (shared && !cleanup && !(limit <= shared->exactTo)) shared = nullptr;
    if (!shared && sharedPass && (cleanup || draftMemo_->cleanupFollows())) {
        auto made = std::make_shared<WholeScan>(entries.size());
        scan(*index, draftWindows, 0, wordWindows, RelativeGateMode::bestInexact, sharedCeiling, made->table, nullptr,
             made->state);
        made->exactTo = made->state.closest
                            ? finalBound(RelativeGateMode::bestInexact, sharedCeiling, made->state.closest)
                            : std::max(sharedCeiling, nearExactDistance);
        shared = made;
        draftMemo_->storeWholeScan(words, index, sharedCeiling, shared, cleanup);
    }
    std::optional<CandidateTable> own;
    if (shared) {
        if (cleanup) state = shared->state;
    } else {
        own.emplace(entries.size());
        scan(*index, draftWindows, 0, wordWindows, mode, limit, *own, nullptr, state);
    }
    const CandidateTable& whole = shared ? shared->table : *own;
    const auto wholeReference = gateReference(mode, whole.distances());
    auto reference = wholeReference ? wholeReference : farReference(whole.sawUnrecorded(nullptr));
    auto kept = survivors(whole, *index, mode, limit, reference, nullptr);

    // Sub-word pass: windows not scanned yet, each canonical held to the whole-token pass's score.
    if (subWords) {
        CandidateTable parts(entries.size());
        scan(*index, draftWindows, wordWindows, draftWindows.size(), mode, limit, parts, &whole, state);
        const auto partReference = gateReference(mode, parts.distances());
        reference = lesser(reference, partReference ? partReference : farReference(parts.sawUnrecorded(&whole)));
        std::vector<bool> inWhole(entries.size(), false);
        for (const auto& slot : kept) inWhole[slot.owner] = true;
        const auto more = survivors(parts, *index, mode, limit, reference, &inWhole);
        kept.insert(kept.end(), more.begin(), more.end());
    }

    RankedResult result;
    result.matches.reserve(kept.size());
    std::vector<bool> taken(entries.size(), false);
    const auto marks = kept.empty() ? nullptr : draftMemo_->quarantineMarksOf(index, entries.size());
    for (const auto& slot : kept) {
        taken[slot.owner] = true;
        const bool quarantined = marks->quarantined(entries, slot.owner);
        result.matches.push_back(
            wholeMatch(entries[slot.owner], *index, slot.owner, slot.npd, windows[slot.window], quarantined));
    }
    if (includeAliases && !index->allAliasRefs.empty()) {
        if (deferred)
            *deferred = {true, words, subWords, std::move(taken), mode, limit, reference};
        else
            result.aliasMatches = aliasMatches(entries, *index, draftWindows, taken, mode, limit, reference, aliasPrefilter);
    }
    return result;
}

std::vector<DictionaryApplier::RankedMatch> DictionaryApplier::aliasMatchesOf(const DeferredAliasPass& pass,
                                                                              const std::vector<DictionaryEntry>& entries,
                                                                              const PhoneticIndex& index) const {
    if (!pass.pending) return {};
    const LentWindows lent(*draftMemo_, pass.words, pass.subWords);
    return aliasMatches(entries, index, *lent, pass.taken, pass.mode, pass.ceiling, pass.reference, aliasPrefilter);
}

std::shared_ptr<const std::vector<DictionaryApplier::RankedMatch>>
DictionaryApplier::ceilingMatches(std::string_view text, const SharedEntries& entries, bool whole) const {
    const auto reach = whole ? DraftMemo::Reach::whole : DraftMemo::Reach::nearExact;
    if (auto found = draftMemo_->find(text, entries, reach)) return found;
    const auto within = whole ? std::nullopt : std::optional(nearExactDistance);
    auto matches = std::make_shared<const std::vector<RankedMatch>>(
        ranked(text, *entries, indexCache->indexOfShared(entries), RelativeGateMode::ceilingOnly, false, false, within).matches);
    draftMemo_->store(text, entries, reach, matches);
    return matches;
}

std::shared_ptr<const std::vector<std::string>> DictionaryApplier::draftWordsOf(std::string_view text) const {
    if (auto found = draftMemo_->findWords(text)) return found;
    auto words = std::make_shared<const std::vector<std::string>>(Tokenizer::words(text));
    draftMemo_->storeWords(text, words);
    return words;
}

std::shared_ptr<const DictionaryRanking::EvidenceTable>
DictionaryApplier::evidenceWindowsOf(const std::vector<std::string>& words) const {
    if (auto found = draftMemo_->findEvidence(words)) return found;
    auto windows = std::make_shared<const EvidenceTable>(words);
    draftMemo_->storeEvidence(words, windows);
    return windows;
}

std::shared_ptr<const std::vector<AddressEvidence::EnrolledAddress>>
DictionaryApplier::enrolledAddressesOf(const SharedEntries& entries) const {
    auto& memo = *draftMemo_;
    return memo.ofList(memo.addresses, entries, [&] { return AddressEvidence::enrolledAddresses(*entries); });
}

std::shared_ptr<const std::vector<AddressCarrier::EnrolledEmail>>
DictionaryApplier::trustedEnrolledEmails(const UserDictionary& dict) const {
    const auto entries = dict.allShared();
    auto& memo = *draftMemo_;
    return memo.ofList(memo.trustedEmails, entries, [&] { return AddressCarrier::trustedEnrolledEmails(*entries); });
}

std::shared_ptr<const DictionaryRanking::HeardSurfaces> DictionaryApplier::heardSurfacesOf(const SharedEntries& entries) const {
    auto& memo = *draftMemo_;
    if (auto found = memo.find(memo.heardSurfaces, entries)) return found;
    auto made = std::make_shared<DictionaryRanking::HeardSurfaces>();
    made->starts.reserve(entries->size() + 1);
    for (const auto& entry : *entries) {
        made->starts.push_back(made->surfaces.size());
        if (entry.confusions)
            for (const auto& confusion : *entry.confusions) made->surfaces.push_back(normalizedSurface(confusion.heard));
    }
    made->starts.push_back(made->surfaces.size());
    made->hashes.reserve(made->surfaces.size());
    for (const auto& surface : made->surfaces) made->hashes.push_back(spanHash(surface));
    std::shared_ptr<const DictionaryRanking::HeardSurfaces> kept = std::move(made);
    memo.store(memo.heardSurfaces, entries, kept);
    return kept;
}

void DictionaryApplier::collectCeilingMatches(std::string_view text, const SharedEntries& entries,
                                              const std::function<bool(const std::vector<RankedMatch>&)>& collect) const {
    // A ranking within a smaller ceiling lists the same first matches, and is far quicker.
    if (collect(*ceilingMatches(text, entries, false))) return;
    // Next, the ranking within what the text's whole-word pass knows exactly, when it knows more
    // than the near-exact distance but not the whole ceiling: read from its table, not scanned.
    // (The matches of any ranking within a smaller ceiling are the first ones of the whole.)
    auto known = draftMemo_->find(text, entries, DraftMemo::Reach::known);
    if (!known) {
        const auto index = indexCache->indexOfShared(entries);
        const auto words = draftWordsOf(text);
        const auto pass = draftMemo_->findWholeScan(*words, index, ceiling(RelativeGateMode::bestInexact), false);
        // Without a pass, the ranking within a middle distance: scanned, but far quicker than the
        // whole ranking, which it spares when its matches are enough.
        const auto within = pass ? pass->exactTo : middleDistance;
        if (within > nearExactDistance && within < absoluteCeiling) {
            known = std::make_shared<const std::vector<RankedMatch>>(
                ranked(text, *entries, index, RelativeGateMode::ceilingOnly, false, false, within).matches);
            draftMemo_->store(text, entries, DraftMemo::Reach::known, known);
        }
    }
    if (known && collect(*known)) return;
    collect(*ceilingMatches(text, entries, true));
}

std::vector<CleanupHint> DictionaryApplier::rankedHints(std::string_view text, const SharedEntries& entries,
                                                        RelativeGateMode mode) const {
    auto matches = ranked(text, *entries, indexCache->indexOfShared(entries), mode, false, false).matches;
    std::vector<CleanupHint> hints;
    hints.reserve(matches.size());
    for (auto& match : matches) hints.push_back(std::move(match.hint));
    return hints;
}

} // namespace scrivet
