// Recovered captures: defaults, the dictionary check, every row of the disposition rule, ASR partial
// reads, the retry policy, playable audio and deletion.

#include "RecoveryTesting.hpp"

#include "ScrivetCore/Dictionary/UserDictionary.hpp"
#include "ScrivetCore/Support/Hashing.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"

#include <gtest/gtest.h>

namespace scrivet {
namespace {

using namespace JournalRecords;
using testing::TakeOnDisk;
using testing::TemporaryRoot;
using E = DurableAutomaticRetryEligibility;
using D = RecoveredCaptureDisposition;

// Builds the full text of an invalid-audio error, so the tests compare whole messages and can tell
// one refusal from another.
std::string invalid(const std::string& message) { return ScrivetError::invalidAudio(message).text(); }
// A fixed instant handed to each time-dependent call, so that expiry and deferral can be tested
// exactly at their limits without reading a clock.
const Date now{std::chrono::seconds(1797100000)};

// Writes the take under the root and describes it as a scan would. The record count covers only
// the durable records, not the tail. The capture holds its own manifest, so a test can change an
// offset there while the files on disk stay intact.
RecoveredCapture captureOf(const TakeOnDisk& take, const std::filesystem::path& root) {
    const auto dir = take.write(root);
    return RecoveredCapture(take.manifest(), dir / "capture.vmjr", static_cast<std::int64_t>(take.durable.size()),
                            take.manifest().durableJournalOffset);
}

// A finished take: START and audio, then a stop and SEAL worked out from those records. The ending
// is built before it is appended because it depends on the records already there. The
// recordedLocal state needs that SEAL for playback.
TakeOnDisk sealed(std::uint64_t records = 3) {
    TakeOnDisk take;
    take.state = CaptureManifestState::recordedLocal;
    take.durable = TakeOnDisk::startAndAudio(take.identity, records);
    const auto end = TakeOnDisk::stopAndSeal(take.durable);
    take.durable.insert(take.durable.end(), end.begin(), end.end());
    return take;
}

TEST(RecoveredCapture, DefaultsFollowTheManifestStateAndTheDisposition) {
    CaptureManifest manifest;
    manifest.state = CaptureManifestState::recordedLocal;
    RecoveredCapture recorded(manifest, "/r/t/capture.vmjr", 1, 10);
    EXPECT_EQ(recorded.disposition, D::autoRetryable);
    EXPECT_EQ(recorded.automaticRetryEligibility, E::eligibleNow());
    manifest.state = CaptureManifestState::interrupted;
    RecoveredCapture interrupted(manifest, "/r/t/capture.vmjr", 1, 10);
    EXPECT_EQ(interrupted.disposition, D::manualPlaybackOnly);
    EXPECT_EQ(interrupted.automaticRetryEligibility, E::blocked());
    // An explicit disposition replaces the one the state would give, and the eligibility then
    // follows the disposition: a retry that only a user may start is blocked for the automatic
    // path.
    RecoveredCapture manual(manifest, "/r/t/capture.vmjr", 1, 10, D::manualRetryOnly);
    EXPECT_EQ(manual.automaticRetryEligibility, E::blocked());
    EXPECT_EQ(fromRaw<D>("manualRetryOnly"), D::manualRetryOnly);
    // Raw names match case-sensitively, so a stored value with different capitals reads as no
    // value instead of being coerced.
    EXPECT_EQ(fromRaw<D>("ManualRetryOnly"), std::nullopt);
    EXPECT_TRUE(allowsManualRetry(D::manualRetryOnly));
    EXPECT_FALSE(allowsAutomaticRetry(D::manualRetryOnly));
    EXPECT_FALSE(allowsManualRetry(D::manualPlaybackOnly));
}

TEST(RecoveredCapture, TheDictionaryCopyIsUsableUpToEightMebibytesWithItsExactDigest) {
    TemporaryRoot root;
    // A valid dictionary padded with spaces to the limit.
    auto big = testing::emptyDictionaryJson();
    // JSON allows trailing white space, so the padded text still decodes and only its size is
    // under test. The subtraction is unsigned and relies on the empty dictionary being shorter
    // than the limit.
    big.append(CaptureRecoveryStore::maximumDictionaryBytes - big.size(), ' ');
    struct Case {
        std::string name;
        std::string dictionary;
        // Alters the request after it was made for the dictionary. It is left empty where request
        // and stored bytes should agree.
        std::function<void(DurableTakeRequestSnapshot&)> change;
        bool usable;
    };
    const std::vector<Case> cases = {
        {"exactly 8 MiB", big, {}, true},
        {"one byte more", big + " ", {}, false},
        {"upper-case digest", testing::emptyDictionaryJson(),
         [](DurableTakeRequestSnapshot& r) { r.dictionarySHA256 = Text::uppercased(r.dictionarySHA256); }, false},
        {"undecodable", "not json", {}, false},
    };
    for (const auto& c : cases) {
        auto take = sealed();
        take.dictionary = c.dictionary;
        take.request = testing::requestFor(c.dictionary);
        // Calling an empty std::function throws, hence the check. Since the change comes after the
        // request is built, the upper-case row differs from a good take only in the spelling of
        // its digest.
        if (c.change) c.change(take.request);
        const auto capture = captureOf(take, root.path());
        EXPECT_EQ(CaptureRecoveryStore::dictionaryIsUsable(take.request, root.path() / take.identity.takeID), c.usable)
            << c.name;
        // The oversized copy and the misspelled digest must give the same checksum message. For
        // bytes that match their digest but do not decode, any error will do, so that text is not
        // pinned.
        const auto message = testing::messageOf([&] { (void)CaptureRecoveryStore::recoveryDictionary(capture); });
        if (c.usable) EXPECT_EQ(message, "no error") << c.name;
        else if (c.name != "undecodable") EXPECT_EQ(message, invalid("recovery dictionary checksum mismatch")) << c.name;
        else EXPECT_NE(message, "no error");
    }
}

// Each row is checked twice: through the files of a written take, and through the bare rule given
// the same facts directly. A row that fails only the first way points at reading the files, not at
// the rule.
TEST(RecoveredCapture, EveryRowOfTheDispositionRule) {
    TemporaryRoot root;
    const auto later = now + std::chrono::hours(1);
    struct Case {
        std::string name;
        CaptureManifestState state;
        bool dictionaryUsable;
        std::function<std::optional<DurableTakeOutboxManifest>(const TakeOnDisk&)> outbox;
        D disposition;
        E eligibility;
    };
    // An outbox for the take's own request with a day left before automatic retries expire. The
    // other builders start from it and change one thing, so each row isolates one cause.
    const auto fresh = [](const TakeOnDisk& t) {
        DurableTakeOutboxManifest o(t.identity, t.request);
        o.autoRetryExpiresAt = now + std::chrono::hours(24);
        return std::optional(o);
    };
    const auto deferred = [&](const TakeOnDisk& t) {
        auto o = fresh(t);
        o->recoveryAttempt = DurableRecoveryAttemptCheckpoint{};
        o->recoveryAttempt->disposition = DurableRecoveryAttemptDisposition::waitingRetry;
        o->recoveryAttempt->nextAttempt = later;
        return o;
    };
    // The expiry equals the current instant, which pins the boundary: a limit reached exactly
    // counts as passed. Automatic retry ends there, but a manual one is still allowed.
    const auto expired = [&](const TakeOnDisk& t) {
        auto o = fresh(t);
        o->autoRetryExpiresAt = now;
        return o;
    };
    // Unlike an expired window, a permanent failure refuses the manual retry as well and leaves
    // only playback.
    const auto permanent = [&](const TakeOnDisk& t) {
        auto o = fresh(t);
        o->recoveryAttempt = DurableRecoveryAttemptCheckpoint{};
        o->recoveryAttempt->disposition = DurableRecoveryAttemptDisposition::permanentFailure;
        return o;
    };
    // Starts from the permanent failure on purpose. If the rule overlooked that the request
    // differs, this row would come out blocked; eligible now shows that a foreign outbox is
    // ignored altogether.
    const auto otherRequest = [&](const TakeOnDisk& t) {
        auto o = permanent(t);
        o->request.historyDestinationLabel = "Notes";
        return o;
    };
    const auto none = [](const TakeOnDisk&) { return std::optional<DurableTakeOutboxManifest>(); };
    const auto rec = CaptureManifestState::recordedLocal;
    // The rows also fix precedence: an interrupted state or an unusable dictionary leads to
    // playback only, even beside a fresh outbox that would otherwise permit an automatic retry.
    const std::vector<Case> cases = {
        {"interrupted", CaptureManifestState::interrupted, true, fresh, D::manualPlaybackOnly, E::blocked()},
        {"interrupted, blocked outbox", CaptureManifestState::interrupted, true, permanent, D::manualPlaybackOnly, E::blocked()},
        {"dictionary unusable", rec, false, fresh, D::manualPlaybackOnly, E::blocked()},
        {"no outbox", rec, true, none, D::autoRetryable, E::eligibleNow()},
        {"outbox of another request", rec, true, otherRequest, D::autoRetryable, E::eligibleNow()},
        {"eligible now", rec, true, fresh, D::autoRetryable, E::eligibleNow()},
        {"deferred", rec, true, deferred, D::autoRetryable, E::deferred(later)},
        {"blocked, manual allowed", rec, true, expired, D::manualRetryOnly, E::blocked()},
        {"blocked, manual refused", rec, true, permanent, D::manualPlaybackOnly, E::blocked()},
    };
    for (const auto& c : cases) {
        auto take = sealed();
        // Only the state changes and the journal keeps its SEAL, so the interrupted rows show that
        // the manifest state decides, not the journal's contents.
        take.state = c.state;
        // Replaces the stored dictionary but not the request, whose digest therefore no longer
        // matches the bytes on disk.
        if (!c.dictionaryUsable) take.dictionary = "{\"changed\":true}";
        auto capture = captureOf(take, root.path());
        const auto dir = root.path() / take.identity.takeID;
        // Empties the slot before the row's own outbox is written, so that the row without an
        // outbox really finds none in the take's directory.
        std::filesystem::remove(dir / "outbox.0");
        if (const auto outbox = c.outbox(take)) testing::writeOutbox(dir, *outbox);
        EXPECT_EQ(CaptureRecoveryStore::currentDisposition(capture, now), c.disposition) << c.name;
        EXPECT_EQ(CaptureRecoveryStore::currentAutomaticRetryEligibility(capture, now), c.eligibility) << c.name;
        const auto rule = CaptureRecoveryStore::dispositionRule(take.manifest(), c.dictionaryUsable, c.outbox(take), now);
        EXPECT_EQ(rule.first, c.disposition) << c.name;
        EXPECT_EQ(rule.second, c.eligibility) << c.name;
    }
}

TEST(RecoveredCapture, PartialCheckpointReadsAndTheirRegressions) {
    TemporaryRoot root;
    // Writes the partials in the order given, even when that order is invalid. Each text carries
    // its generation, so the result shows which record was chosen.
    const auto withPartials = [](std::vector<std::uint64_t> generations) {
        TakeOnDisk take;
        take.durable = TakeOnDisk::startAndAudio(take.identity, 1);
        for (auto g : generations) take.durable.push_back(AsrPartial{{g, "text " + std::to_string(g)}});
        return take;
    };
    const std::string regressed = invalid("ASR partial checkpoint generation regressed");
    struct Case {
        std::vector<std::uint64_t> generations;
        std::uint64_t wanted;
        std::string latest;  // text of the latest, "none" or a message
        std::string ofOne;   // text of the wanted generation, "none" or a message
    };
    // Generations must rise strictly, so a repeat such as 2, 2 fails like a fall. With 3, 1 and 3
    // wanted, the match is the first partial, yet the read still fails: the search goes on past a
    // match and checks the rest. Wanting 3 from 1, 2, 5 gives none, not the nearest generation.
    const std::vector<Case> cases = {
        {{1, 2, 5}, 2, "text 5", "text 2"},
        {{1, 2, 5}, 3, "text 5", "none"},
        {{2, 2}, 2, regressed, regressed},
        {{3, 1}, 3, regressed, regressed},
        {{0}, 0, regressed, "text 0"},
        {{}, 1, "none", "none"},
    };
    // Folds the three outcomes, an error, no checkpoint or a text, into one string so that a
    // single table column can hold any of them.
    const auto describe = [](const std::function<std::optional<DurableASRPartialCheckpoint>()>& read) {
        std::optional<DurableASRPartialCheckpoint> value;
        const auto message = testing::messageOf([&] { value = read(); });
        if (message != "no error") return message;
        return value ? value->text : std::string("none");
    };
    for (const auto& c : cases) {
        const auto capture = captureOf(withPartials(c.generations), root.path());
        EXPECT_EQ(describe([&] { return CaptureRecoveryStore::latestASRPartialCheckpoint(capture); }), c.latest);
        EXPECT_EQ(describe([&] { return CaptureRecoveryStore::asrPartialCheckpoint(capture, c.wanted); }), c.ofOne);
    }
    // Intact records that end before the durable offset.
    auto capture = captureOf(withPartials({1}), root.path());
    // Moves only the capture's copy of the offset, ten bytes past what the scan can reach. Both
    // reads must then fail, although generation 1 is intact and was found.
    capture.manifest.durableJournalOffset += 10;
    const std::string shortScan = invalid("ASR partial scan did not reach the durable manifest offset");
    EXPECT_EQ(describe([&] { return CaptureRecoveryStore::latestASRPartialCheckpoint(capture); }), shortScan);
    EXPECT_EQ(describe([&] { return CaptureRecoveryStore::asrPartialCheckpoint(capture, 1); }), shortScan);
}

TEST(RecoveredCapture, ThePolicyPicksDueTakesAndTheEarliestDeferral) {
    CaptureManifest manifest;
    manifest.state = CaptureManifestState::recordedLocal;
    const auto make = [&](D d, E e) { return RecoveredCapture(manifest, "/r/t/capture.vmjr", 1, 1, d, e); };
    // A deferral that ends exactly now is already due, so this take belongs with the candidates
    // and not with the dates still to wait for.
    const auto dueNow = make(D::autoRetryable, E::deferred(now));
    const auto inOne = make(D::autoRetryable, E::deferred(now + std::chrono::seconds(1)));
    const auto inTwo = make(D::autoRetryable, E::deferred(now + std::chrono::seconds(2)));
    // Pairs a manual disposition with an eligibility of now, a combination the defaults do not
    // produce, to show that the policy also checks the disposition.
    const auto manual = make(D::manualRetryOnly, E::eligibleNow());
    EXPECT_EQ(CaptureRecoveryPolicy::automaticRetryCandidates({dueNow, inOne, manual}, now), std::vector{dueNow});
    // The later deferral is listed first, so the answer of one second cannot come from input
    // order. The due take adds no date, because only deferrals still ahead count.
    EXPECT_EQ(CaptureRecoveryPolicy::earliestAutomaticRetryDate({dueNow, inTwo, inOne, manual}, now),
              now + std::chrono::seconds(1));
    EXPECT_FALSE(CaptureRecoveryPolicy::earliestAutomaticRetryDate({dueNow, manual}, now));
    // A take that is merely deferred is reason enough to schedule, even though it is not yet a
    // candidate.
    EXPECT_TRUE(CaptureRecoveryPolicy::shouldScheduleAutomatic({inOne}, now));
    EXPECT_FALSE(CaptureRecoveryPolicy::shouldScheduleAutomatic({manual}, now));
    EXPECT_TRUE(CaptureRecoveryPolicy::automaticRetryCandidates({}, now).empty());
    EXPECT_FALSE(CaptureRecoveryPolicy::earliestAutomaticRetryDate({}, now));
    EXPECT_FALSE(CaptureRecoveryPolicy::shouldScheduleAutomatic({}, now));
}

TEST(RecoveredCapture, PlayableSamplesComeFromTheReplayedDurablePrefix) {
    TemporaryRoot root;
    const auto sealedTake = sealed(4);
    const auto samples = TakeOnDisk::composed(sealedTake.durable);
    EXPECT_EQ(CaptureRecoveryStore::playableSamples(captureOf(sealedTake, root.path())), samples);
    TakeOnDisk interrupted;
    interrupted.state = CaptureManifestState::interrupted;
    interrupted.durable = TakeOnDisk::startAndAudio(interrupted.identity, 4);
    // Audio written after the durable records, at a level of its own. Were it played, the samples
    // would differ from those of the sealed take, which holds the same four audio records.
    interrupted.tail = {Audio{JournalAudioFrame("main", 4, 0, 16000, 1, std::vector<float>(160, 0.9f))}};
    EXPECT_EQ(CaptureRecoveryStore::playableSamples(captureOf(interrupted, root.path())), samples);

    struct Case {
        std::string name;
        // A function rather than a finished capture, because the rows share one take directory:
        // each must write its files just before it is checked, or a later row would overwrite
        // them.
        std::function<RecoveredCapture()> capture;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"recorded without SEAL",
         [&] {
             auto t = interrupted;
             // The same journal plays while the state is interrupted. Claiming recordedLocal is
             // what makes the absent SEAL an error.
             t.state = CaptureManifestState::recordedLocal;
             return captureOf(t, root.path());
         },
         "recorded take has no verified SEAL"},
        {"only a START",
         [&] {
             auto t = interrupted;
             // Keeps the START alone. The tail is cleared too, so the journal holds no audio
             // anywhere.
             t.durable.resize(1);
             t.tail.clear();
             return captureOf(t, root.path());
         },
         "recovered take has no audio"},
        {"prefix incomplete",
         [&] {
             auto c = captureOf(interrupted, root.path());
             // Puts the durable offset five bytes past the end of the last durable record, where
             // no record ends, so the prefix cannot be replayed up to it exactly.
             c.manifest.durableJournalOffset += 5;
             return c;
         },
         "manifest journal prefix is incomplete"},
    };
    for (const auto& c : cases) {
        const auto capture = c.capture();
        EXPECT_EQ(testing::messageOf([&] { (void)CaptureRecoveryStore::playableSamples(capture); }), invalid(c.message))
            << c.name;
    }
}

TEST(RecoveredCapture, DeletionWritesItsIntentFirstAndStaysInsideItsOwnerAndRoot) {
    TemporaryRoot root;
    TemporaryRoot other;
    const auto take = sealed();
    const auto capture = captureOf(take, root.path());
    const auto boundary = invalid("recovered take deletion crossed an owner or root boundary");
    // The wrong owner and the wrong root are tried separately, each with the other argument
    // correct, so both checks must work on their own.
    EXPECT_EQ(testing::messageOf([&] { CaptureRecoveryStore::deleteCapture(capture, root.path(), "user-2"); }), boundary);
    EXPECT_EQ(testing::messageOf([&] { CaptureRecoveryStore::deleteCapture(capture, other.path(), "user-1"); }), boundary);
    // A refused deletion must leave no trace: no ledger entry that could later count the take as
    // deleted, and the journal still in place.
    EXPECT_TRUE(CaptureRecoveryStore::deletionLedger(root.path()).empty());
    EXPECT_TRUE(std::filesystem::exists(capture.journalURL));
    // The added dot names the same root with another spelling, so the boundary check must not
    // depend on the literal path text.
    CaptureRecoveryStore::deleteCapture(capture, root.path() / "." , "user-1");
    EXPECT_FALSE(std::filesystem::exists(capture.journalURL.parent_path()));
    // The entry outlives the directory it refers to, so the ledger still records the deletion once
    // the take's files are gone.
    EXPECT_EQ(CaptureRecoveryStore::deletionLedger(root.path()),
              (std::vector<CaptureDeletionLedgerEntry>{{"user-1", take.identity.takeID, true}}));
}

} // namespace
} // namespace scrivet
