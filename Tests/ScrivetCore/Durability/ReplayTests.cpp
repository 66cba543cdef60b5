// Journal replay's rules and the three fingerprints.

#include "RecoveryTesting.hpp"

#include "ScrivetCore/Support/Hashing.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"

#include <gtest/gtest.h>

namespace scrivet {
namespace {

using namespace JournalRecords;
using testing::TemporaryRoot;

// Expected texts pass through the same error type that replay throws, so the table states just the
// part that differs from rule to rule.
std::string invalid(const std::string& message) { return ScrivetError::invalidAudio(message).text(); }

// Gives hand-built records the offsets they would have when written back to back: each record's
// encoded size is measured, and it begins where the one before it ended, the first at 0. Replay
// can then be tested without a journal file.
std::vector<DecodedJournalRecord> decoded(const std::vector<CaptureJournalRecord>& records) {
    std::vector<DecodedJournalRecord> out;
    std::uint64_t offset = 0;
    for (const auto& record : records) {
        const auto size = CaptureJournalCodec::encode(record).size();
        out.push_back({offset, offset + size, record});
        offset += size;
    }
    return out;
}

// Each default is a value that replay accepts, so a case overrides just the field it is about,
// such as a rate of 48000 or the stream "aux". The capture time stays 0 throughout.
CaptureJournalRecord audio(std::uint64_t sequence, std::vector<float> samples, std::int64_t rate = 16000,
                           std::int64_t channels = 1, std::string stream = "main") {
    return Audio{JournalAudioFrame(std::move(stream), sequence, 0, rate, channels, std::move(samples))};
}

TEST(JournalReplay, TheRuleTable) {
    const CaptureJournalRecord start = Start{testing::sampleIdentity()};
    const std::vector<float> a = {0.1f, 0.2f};
    const std::vector<float> b = {0.3f};
    const std::vector<float> both = {0.1f, 0.2f, 0.3f};
    // A cursor is the number of a stream's last record, not a count: after audio 0 and 1 the stop
    // must say 1. A stream without audio must be left out, so naming "main" with 0 right after
    // START is refused.
    const CaptureJournalRecord stop = StopIntent{{{"main", 1}}};
    // Two samples and one make 3 frames. The case that replaces b with 0.4 still has 3 frames, so
    // there the hash alone causes the refusal.
    const CaptureJournalRecord seal = Seal{3, CaptureRecoveryStore::composedHash(both)};
    std::vector<float> twentyFive(25);
    // Distinct values, so that a cut to 10 that kept the wrong ten samples would show.
    for (std::size_t i = 0; i < 25; ++i) twentyFive[i] = float(i);
    struct Case {
        std::string name;
        std::vector<CaptureJournalRecord> records;
        std::string message;               // empty: replays
        std::vector<float> samples = {};
        bool sealVerified = false;
    };
    // A case that replays but lists no samples must give none. Truncating past the end is accepted
    // here, 40 leaving all 25 frames, whereas the writer fails on such a record. Of two splices
    // the later decides: recipe 2 then 1 replays, 1 then 2 does not.
    const std::vector<Case> cases = {
        {"sealed", {start, audio(0, a), audio(1, b), stop, seal}, "", both, true},
        {"without SEAL", {start, audio(0, a), audio(1, b), stop}, "", both, false},
        {"first numbered 1", {start, audio(1, a)}, "non-contiguous source sequence"},
        {"repeated number", {start, audio(0, a), audio(0, b)}, "non-contiguous source sequence"},
        {"audio before START", {audio(0, a)}, "invalid or post-STOP audio record"},
        {"other stream", {start, audio(0, a, 16000, 1, "aux")}, "invalid or post-STOP audio record"},
        {"48 kHz", {start, audio(0, a, 48000)}, "invalid or post-STOP audio record"},
        {"two channels", {start, audio(0, a, 16000, 2)}, "invalid or post-STOP audio record"},
        {"TRUNCATE to 10", {start, audio(0, twentyFive), Truncate{"main", 0, 10}}, "",
         std::vector<float>(twentyFive.begin(), twentyFive.begin() + 10)},
        {"TRUNCATE to 40", {start, audio(0, twentyFive), Truncate{"main", 0, 40}}, "", twentyFive},
        {"TRUNCATE naming another", {start, audio(0, a), Truncate{"main", 1, 1}}, "TRUNCATE cursor mismatch"},
        {"TRUNCATE before audio", {start, Truncate{"main", 0, 0}}, "TRUNCATE cursor mismatch"},
        {"second START", {start, start}, "duplicate or misplaced START"},
        {"START after STOP", {start, StopIntent{}, start}, "duplicate or misplaced START"},
        {"STOP lacking a stream", {start, audio(0, a), StopIntent{}}, "STOP cursors do not match written frames"},
        {"STOP naming a silent stream", {start, StopIntent{{{"main", 0}}}}, "STOP cursors do not match written frames"},
        {"SEAL without STOP", {start, audio(0, a), audio(1, b), seal}, "misplaced or duplicate SEAL"},
        {"second SEAL", {start, audio(0, a), audio(1, b), stop, seal, seal}, "misplaced or duplicate SEAL"},
        {"TOMBSTONE between STOP and SEAL", {start, audio(0, a), audio(1, b), stop, Tombstone{1, "x"}, seal}, "", both, true},
        {"SPLICE 1 before START", {Splice{1, {}, 0}, start}, ""},
        {"SPLICE 2 then 1", {start, Splice{2, {}, 0}, Splice{1, {}, 0}}, ""},
        {"SPLICE 1 then 2", {start, Splice{1, {}, 0}, Splice{2, {}, 0}}, "unsupported capture recipe 2"},
        {"SPLICE after STOP", {start, StopIntent{}, Splice{1, {}, 0}}, "SPLICE after STOP"},
        {"partial before START", {AsrPartial{{1, "x"}}}, "ASR partial after STOP"},
        {"prefix replacement", {start, ResetOrReplacePrefix{}}, "unsupported recipe v1 prefix replacement"},
        {"SEAL of other samples", {start, audio(0, a), audio(1, {0.4f}), stop, seal}, "SEAL frame count or hash mismatch"},
        {"only a START", {start}, ""},
    };
    for (const auto& c : cases) {
        CaptureRecoveryStore::ReplayResult result;
        const auto message = testing::messageOf([&] { result = CaptureRecoveryStore::replay(decoded(c.records)); });
        EXPECT_EQ(message, c.message.empty() ? "no error" : invalid(c.message)) << c.name;
        // When replay throws, the assignment inside the action never happens and the result keeps
        // its defaults, so there is nothing to compare.
        if (!c.message.empty()) continue;
        EXPECT_EQ(result.samples, c.samples) << c.name;
        EXPECT_EQ(result.sealVerified, c.sealVerified) << c.name;
    }
}

TEST(JournalReplay, FingerprintsOfTheSameSamplesAgree) {
    EXPECT_EQ(CaptureRecoveryStore::composedHash({}), Sha256::hex(""));
    // Samples are hashed as little-endian 32-bit floats. The explicit length of 4 is needed
    // because the bytes begin with a zero, which would otherwise end the string at once.
    EXPECT_EQ(CaptureRecoveryStore::composedHash({1.0f}), Sha256::hex(std::string("\x00\x00\x80\x3f", 4)));
    TemporaryRoot root;
    const auto file = root.path() / "ten";
    testing::writeWholeFile(file, "0123456789");
    // Ten bytes are two floats and two bytes over. Without a frame count the remainder is an
    // error; a count of 2 hashes the first 8 bytes and ignores the rest; a count of 3 needs 12
    // bytes and finds the file too short.
    EXPECT_EQ(testing::messageOf([&] { CaptureRecoveryStore::compositionFingerprint(file); }),
              invalid("logical composition has a partial float"));
    EXPECT_EQ(CaptureRecoveryStore::compositionFingerprint(file, 2),
              (CompositionFingerprint{2, Sha256::hex("01234567")}));
    EXPECT_EQ(testing::messageOf([&] { CaptureRecoveryStore::compositionFingerprint(file, 3); }),
              invalid("logical composition is shorter than its manifest"));

    testing::TakeOnDisk take;
    take.durable = testing::TakeOnDisk::startAndAudio(take.identity, 5, 333);
    // Five records of 333 make 1665 frames, cut here to 1000; the 77 that follow bring the total
    // to 1077. The cut names record 4, the last one written, and does not disturb the numbering,
    // so the next audio is 5.
    take.durable.push_back(Truncate{"main", 4, 1000});
    take.durable.push_back(audio(5, std::vector<float>(77, -0.25f)));
    const auto dir = take.write(root.path());
    const auto offset = take.manifest().durableJournalOffset;
    // Rebuilds the stream from the journal up to the manifest's offset, independently of the
    // composition file, so equal frames and hash show that the two agree.
    const auto reconstructed = CaptureRecoveryStore::reconstructedJournalFingerprint(dir / "capture.vmjr", offset, dir);
    EXPECT_EQ(reconstructed, CaptureRecoveryStore::compositionFingerprint(dir / "composition.f32"));
    EXPECT_EQ(reconstructed.frames, 1077u);
    // A prefix replacement ends the reconstruction; no scratch file stays either way.
    auto replaced = take;
    replaced.durable.push_back(ResetOrReplacePrefix{"main", 1, {}});
    // The copy keeps the identity, so this writes into the same directory and dir stays valid;
    // only the journal offset has to be taken anew.
    replaced.write(root.path());
    EXPECT_EQ(testing::messageOf([&] {
                  CaptureRecoveryStore::reconstructedJournalFingerprint(dir / "capture.vmjr", replaced.manifest().durableJournalOffset, dir);
              }),
              invalid("unsupported recovery prefix replacement"));
    // Both reconstructions were given this directory, so one pass covers the one that succeeded
    // and the one that threw.
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename().string().rfind(".recovery-composition-", 0), std::string::npos);
}

} // namespace
} // namespace scrivet
