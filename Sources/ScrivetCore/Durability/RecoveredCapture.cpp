// Recovered captures: their disposition, the frozen dictionary, ASR partial checkpoints, playable
// audio and deletion; the automatic retry policy.

#include "ScrivetCore/Audio/WAVEncoder.hpp"
#include "ScrivetCore/Dictionary/UserDictionary.hpp"
#include "ScrivetCore/Durability/CaptureRecoveryStore.hpp"
#include "ScrivetCore/Durability/DurableTakeOutboxFileStore.hpp"
#include "ScrivetCore/Support/AtomicFile.hpp"
#include "ScrivetCore/Support/Hashing.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"

namespace scrivet {

std::string_view toRaw(RecoveredCaptureDisposition disposition) {
    switch (disposition) {
    case RecoveredCaptureDisposition::autoRetryable: return "autoRetryable";
    case RecoveredCaptureDisposition::manualRetryOnly: return "manualRetryOnly";
    case RecoveredCaptureDisposition::manualPlaybackOnly: return "manualPlaybackOnly";
    }
    // Reached only by a value outside the enumerators, which gets the disposition that permits no
    // retry.
    return "manualPlaybackOnly";
}

// Searches through toRaw(), so the spellings exist once. A new enumerator must join this list or
// its text reads back as nullopt.
template <> std::optional<RecoveredCaptureDisposition> fromRaw<RecoveredCaptureDisposition>(std::string_view raw) {
    for (auto d : {RecoveredCaptureDisposition::autoRetryable, RecoveredCaptureDisposition::manualRetryOnly,
                   RecoveredCaptureDisposition::manualPlaybackOnly})
        if (toRaw(d) == raw) return d;
    return std::nullopt;
}

// Automatic retry includes manual retry: autoRetryable passes here too.
bool allowsManualRetry(RecoveredCaptureDisposition disposition) {
    return disposition != RecoveredCaptureDisposition::manualPlaybackOnly;
}

bool allowsAutomaticRetry(RecoveredCaptureDisposition disposition) {
    return disposition == RecoveredCaptureDisposition::autoRetryable;
}

RecoveredCapture::RecoveredCapture(CaptureManifest manifest, std::filesystem::path journalURL,
                                   std::int64_t recoverableRecordCount, std::uint64_t processKillTailOffset,
                                   std::optional<RecoveredCaptureDisposition> disposition,
                                   std::optional<DurableAutomaticRetryEligibility> automaticRetryEligibility)
    : manifest(std::move(manifest)), journalURL(std::move(journalURL)), recoverableRecordCount(recoverableRecordCount),
      processKillTailOffset(processKillTailOffset) {
    // The parameters share their names with the members, and the manifest parameter has been moved
    // from by now, so this-> is needed to read the stored one. Without an explicit disposition,
    // only a recordedLocal take becomes autoRetryable.
    this->disposition = disposition.value_or(this->manifest.state == CaptureManifestState::recordedLocal
                                                 ? RecoveredCaptureDisposition::autoRetryable
                                                 : RecoveredCaptureDisposition::manualPlaybackOnly);
    // Depends on the disposition settled just above: manualRetryOnly without an explicit
    // eligibility gives blocked. An explicit eligibility is stored as passed, without comparing it
    // to the disposition.
    this->automaticRetryEligibility =
        automaticRetryEligibility.value_or(this->disposition == RecoveredCaptureDisposition::autoRetryable
                                               ? DurableAutomaticRetryEligibility::eligibleNow()
                                               : DurableAutomaticRetryEligibility::blocked());
}

namespace {

std::filesystem::path takeDirectoryOf(const RecoveredCapture& capture) { return capture.journalURL.parent_path(); }

// An exception while reading is reported as no outbox, so dispositionRule() then goes by the
// manifest and the dictionary alone.
std::optional<DurableTakeOutboxManifest> readOutbox(const std::filesystem::path& takeDirectory) {
    try {
        return DurableTakeOutboxFileStore::readLatest({takeDirectory / "outbox.0", takeDirectory / "outbox.1"});
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// An outbox counts only for the same identity and an equal frozen request; one that differs in any
// field is treated as if it were absent.
bool matches(const std::optional<DurableTakeOutboxManifest>& outbox, const CaptureManifest& manifest) {
    return outbox && outbox->identity == manifest.identity && outbox->request == manifest.recoveryRequest;
}

// The dictionary copy read whole; one byte past the limit is enough to refuse it.
std::optional<std::string> readDictionary(const std::filesystem::path& takeDirectory) {
    return AtomicFile::read(takeDirectory / "recovery" / "dictionary.json", CaptureRecoveryStore::maximumDictionaryBytes + 1);
}

// Hands each ASR partial of the durable prefix to `visit`; checks that the prefix is whole.
void visitPartials(const RecoveredCapture& capture, const std::function<void(const DurableASRPartialCheckpoint&)>& visit) {
    // Only the journal up to the offset recorded in the manifest is considered; anything behind it
    // is not covered by the manifest.
    const auto offset = capture.manifest.durableJournalOffset;
    const auto summary = CaptureJournalCodec::visit(capture.journalURL, offset, [&](const DecodedJournalRecord& r) {
        if (const auto* partial = std::get_if<JournalRecords::AsrPartial>(&r.record)) visit(partial->checkpoint);
    });
    // With an offset of 4096 and a last whole record ending at 4000, this throws. The visitor has
    // already seen the earlier partials by then, so callers may use what they collected only after
    // a normal return.
    if (summary.nextOffset != offset)
        throw ScrivetError::invalidAudio("ASR partial scan did not reach the durable manifest offset");
}

} // namespace

// Gives false for every failure, exceptions included, where recoveryDictionary() throws. The
// request is validated before the file is touched, and the bytes are decoded only once their
// checksum matches.
bool CaptureRecoveryStore::dictionaryIsUsable(const DurableTakeRequestSnapshot& request,
                                              const std::filesystem::path& takeDirectory) {
    try {
        if (!request.isValidForDurableCapture()) return false;
        const auto bytes = readDictionary(takeDirectory);
        if (!bytes || bytes->size() > maximumDictionaryBytes) return false;
        // The checksum covers the raw bytes, so rewriting the file with other spacing breaks it
        // even if the entries stay the same.
        if (Sha256::hex(*bytes) != request.dictionarySHA256) return false;
        (void)UserDictionary::decode(*bytes);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The first rule that applies decides. A recordedLocal take with a usable dictionary and a
// matching outbox that blocks automatic retry but allows manual retry gives manualRetryOnly and
// blocked.
std::pair<RecoveredCaptureDisposition, DurableAutomaticRetryEligibility>
CaptureRecoveryStore::dispositionRule(const CaptureManifest& manifest, bool dictionaryUsable,
                                      const std::optional<DurableTakeOutboxManifest>& outbox, Date now) {
    using E = DurableAutomaticRetryEligibility;
    if (manifest.state != CaptureManifestState::recordedLocal || !dictionaryUsable)
        return {RecoveredCaptureDisposition::manualPlaybackOnly, E::blocked()};
    // Without a matching outbox nothing holds the take back, so it may be retried at once.
    if (!matches(outbox, manifest)) return {RecoveredCaptureDisposition::autoRetryable, E::eligibleNow()};
    const auto eligibility = outbox->automaticRetryEligibility(now);
    // The eligibility travels with the disposition because autoRetryable alone does not mean now:
    // a deferred one still has to reach its date, which automaticRetryCandidates() checks.
    if (!eligibility.isBlocked()) return {RecoveredCaptureDisposition::autoRetryable, eligibility};
    return {outbox->allowsManualRetry() ? RecoveredCaptureDisposition::manualRetryOnly
                                        : RecoveredCaptureDisposition::manualPlaybackOnly,
            E::blocked()};
}

// Reads the dictionary and outbox again and ignores the disposition and eligibility stored in the
// capture; only the manifest is taken from it as it stands.
DurableAutomaticRetryEligibility CaptureRecoveryStore::currentAutomaticRetryEligibility(const RecoveredCapture& capture,
                                                                                      Date now) {
    const auto directory = takeDirectoryOf(capture);
    const bool usable = dictionaryIsUsable(capture.manifest.recoveryRequest, directory);
    return dispositionRule(capture.manifest, usable, readOutbox(directory), now).second;
}

// Reads separately from currentAutomaticRetryEligibility(), so calling both may give answers from
// two different states of the directory.
RecoveredCaptureDisposition CaptureRecoveryStore::currentDisposition(const RecoveredCapture& capture, Date now) {
    // One read of the dictionary copy and the outbox decides both, by the rule's table.
    const auto directory = takeDirectoryOf(capture);
    const bool usable = dictionaryIsUsable(capture.manifest.recoveryRequest, directory);
    return dispositionRule(capture.manifest, usable, readOutbox(directory), now).first;
}

// The failures differ: a missing file is a system_error with ENOENT, an oversized or altered one
// is invalidAudio, and errors from decoding pass through.
UserDictionary CaptureRecoveryStore::recoveryDictionary(const RecoveredCapture& capture) {
    const auto bytes = readDictionary(takeDirectoryOf(capture));
    if (!bytes) throw std::system_error(ENOENT, std::generic_category(), "recovery dictionary");
    if (bytes->size() > maximumDictionaryBytes || Sha256::hex(*bytes) != capture.manifest.recoveryRequest.dictionarySHA256)
        throw ScrivetError::invalidAudio("recovery dictionary checksum mismatch");
    return UserDictionary::decode(*bytes);
}

// Scans the whole prefix and keeps the last partial, nullopt if there is none. Generations must
// start above 0 and rise strictly, though gaps are fine: 1, 2, 5 gives 5, while 1, 2, 2 throws.
std::optional<DurableASRPartialCheckpoint> CaptureRecoveryStore::latestASRPartialCheckpoint(const RecoveredCapture& capture) {
    std::optional<DurableASRPartialCheckpoint> kept;
    visitPartials(capture, [&](const DurableASRPartialCheckpoint& checkpoint) {
        if ((!kept && checkpoint.generation == 0) || (kept && checkpoint.generation <= kept->generation))
            throw ScrivetError::invalidAudio("ASR partial checkpoint generation regressed");
        kept = checkpoint;
    });
    return kept;
}

// The scan goes on after a match, so a later regression or an incomplete prefix still throws.
// Strictly rising generations mean at most one match; asking for 2 among 1 and 3 gives nullopt.
std::optional<DurableASRPartialCheckpoint> CaptureRecoveryStore::asrPartialCheckpoint(const RecoveredCapture& capture,
                                                                                      std::uint64_t generation) {
    std::optional<std::uint64_t> previous;
    std::optional<DurableASRPartialCheckpoint> answer;
    visitPartials(capture, [&](const DurableASRPartialCheckpoint& checkpoint) {
        if (previous && checkpoint.generation <= *previous)
            throw ScrivetError::invalidAudio("ASR partial checkpoint generation regressed");
        previous = checkpoint.generation;
        if (checkpoint.generation == generation) answer = checkpoint;
    });
    return answer;
}

std::vector<float> CaptureRecoveryStore::playableSamples(const RecoveredCapture& capture) {
    const auto& manifest = capture.manifest;
    const auto records = CaptureJournalCodec::scan(capture.journalURL, manifest.durableJournalOffset);
    // The empty test must come first, since back() on an empty vector is undefined. The last
    // record has to end exactly at the manifest's offset, so a shortened journal is refused and
    // not played in part.
    if (records.empty() || records.back().nextOffset != manifest.durableJournalOffset)
        throw ScrivetError::invalidAudio("manifest journal prefix is incomplete");
    auto result = replay(records);
    // Only a recordedLocal take must have a verified seal; takes in other states can be played
    // without one.
    if (manifest.state == CaptureManifestState::recordedLocal && !result.sealVerified)
        throw ScrivetError::invalidAudio("recorded take has no verified SEAL");
    if (result.samples.empty()) throw ScrivetError::invalidAudio(std::string(noAudioMessage));
    // samples is a member of a local, which return would copy; the explicit move avoids copying
    // the audio.
    return std::move(result.samples);
}

std::string CaptureRecoveryStore::playableWAV(const RecoveredCapture& capture) {
    return WAVEncoder::encode(playableSamples(capture), 16000, 1.0f);
}

namespace {
// Makes "/a/b/" and "/a/./b" both "/a/b", so spelling does not affect the comparison below. It
// works on the text alone and does not resolve symbolic links.
std::filesystem::path standardized(const std::filesystem::path& path) {
    auto normal = path.lexically_normal();
    return normal.has_filename() ? normal : normal.parent_path();
}
} // namespace

void CaptureRecoveryStore::deleteCapture(const RecoveredCapture& capture, const std::filesystem::path& rootURL,
                                         const std::string& ownerID, DurableFs& fs) {
    const auto takeDirectory = takeDirectoryOf(capture);
    // Both conditions are checked before anything is written or removed: the owner must match, and
    // the take directory must lie directly under the given root.
    if (capture.manifest.identity.ownerID != ownerID ||
        standardized(takeDirectory.parent_path()) != standardized(rootURL))
        throw ScrivetError::invalidAudio("recovered take deletion crossed an owner or root boundary");
    // Recorded before the removal, so an interruption between the two steps leaves a deletion that
    // is already on the ledger. If the append throws, the directory is untouched.
    CaptureDeletionLedgerAppender::shared().append({ownerID, capture.manifest.identity.takeID, true}, rootURL, fs);
    fs.removeAll(takeDirectory);
    // Removing the take directory changes an entry in its parent, so it is the root that is
    // forced.
    DurableFiles::forceDirectory(fs, rootURL);
}

// Works on the disposition and eligibility stored in each capture, without reading the disk, and
// keeps the order of the input.
std::vector<RecoveredCapture> CaptureRecoveryPolicy::automaticRetryCandidates(const std::vector<RecoveredCapture>& captures,
                                                                              Date now) {
    std::vector<RecoveredCapture> out;
    for (const auto& capture : captures) {
        if (capture.disposition != RecoveredCaptureDisposition::autoRetryable) continue;
        const auto& value = capture.automaticRetryEligibility.value;
        if (std::holds_alternative<DurableAutomaticRetryEligibility::EligibleNow>(value)) out.push_back(capture);
        else if (const auto* deferred = std::get_if<DurableAutomaticRetryEligibility::Deferred>(&value);
                 deferred && deferred->until <= now)
            out.push_back(capture);
    }
    return out;
}

// The strict comparison complements the <= in automaticRetryCandidates(), so a deferred capture is
// either due or supplies a date, never both. With now at 100 and dates 90, 130 and 120, the first
// is due and the answer is 120.
std::optional<Date> CaptureRecoveryPolicy::earliestAutomaticRetryDate(const std::vector<RecoveredCapture>& captures,
                                                                      Date now) {
    std::optional<Date> earliest;
    for (const auto& capture : captures) {
        if (capture.disposition != RecoveredCaptureDisposition::autoRetryable) continue;
        const auto* deferred = std::get_if<DurableAutomaticRetryEligibility::Deferred>(&capture.automaticRetryEligibility.value);
        if (deferred && deferred->until > now && (!earliest || deferred->until < *earliest)) earliest = deferred->until;
    }
    return earliest;
}

// True when a retry is due now or at a known later date; false when the list is empty or every
// capture is blocked or not autoRetryable.
bool CaptureRecoveryPolicy::shouldScheduleAutomatic(const std::vector<RecoveredCapture>& captures, Date now) {
    return !automaticRetryCandidates(captures, now).empty() || earliestAutomaticRetryDate(captures, now).has_value();
}

} // namespace scrivet
