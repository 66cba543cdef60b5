// Real takes (sealed, failed, deleted) and the deletion ledger, read back by an independent Python
// reader (struct, zlib, json, hashlib) that knows only the file formats.

#include "ScrivetCore/Durability/CaptureJournalWriter.hpp"

#include "WriterTesting.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace scrivet {
namespace {

using namespace JournalRecords;
using testing::audioRecord;
using testing::WriterRig;

TEST(IndependentCheck, PythonReaderAgreesWithSealedAndFailedTakesAndTheLedger) {
    WriterRig rig;
    const auto root = rig.root.path();
    auto environment = rig.environment();
    auto make = [&](const std::string& take) {
        auto identity = testing::sampleIdentity(take);
        return CaptureJournalWriter::create(root, identity, testing::requestFor(rig.dictionary), rig.dictionary,
                                            rig.options(), environment);
    };
    const std::string sealedID = "11111111-2222-4333-8444-555555555555";
    const std::string failedID = "21111111-2222-4333-8444-555555555555";
    const std::string deletedID = "31111111-2222-4333-8444-555555555555";
    auto sealed = make(sealedID);
    for (std::uint64_t i = 0; i < 30; ++i) sealed->admit(audioRecord(i, 320, float(i) * 0.01f - 0.1f));
    // Thirty records of 320 samples make 9600; the cut leaves 9000, and the 100 samples admitted
    // after the splice bring the composition to 9100. The seal below names that same count, so a
    // change to one of these numbers must carry through to the others.
    sealed->admit(Truncate{"main", 29, 9000});
    sealed->admit(Splice{1, {{"device", 12}}, 34});
    sealed->admit(audioRecord(30, 100, -0.5f));
    sealed->offerASRPartial("Grüße / hello");
    // The cursor names the last sequence admitted for the stream, 30, which follows 0 to 29 from
    // the loop.
    ASSERT_TRUE(sealed->stopIntent({{"main", 30}}));
    sealed->sealFromDurableComposition(9100);
    WriterRig::flush(*sealed);
    ASSERT_EQ(sealed->status().kind, CaptureJournalWriter::Status::Kind::recordedLocal);

    auto failed = make(failedID);
    for (std::uint64_t i = 0; i < 5; ++i) failed->admit(audioRecord(i, 160));
    failed->fail("capture device lost");
    WriterRig::flush(*failed);
    ASSERT_EQ(failed->status(), CaptureJournalWriter::Status::failed("capture device lost"));

    auto deleted = make(deletedID);
    deleted->admit(audioRecord(0));
    deleted->tombstone("user deleted", 5);
    WriterRig::flush(*deleted);
    // Only the settled entry is appended here. The pending one that the expectations list before
    // it comes from the tombstone, so the order of these two steps is the order in the ledger.
    CaptureDeletionLedgerAppender::shared().append({"user-1", deletedID, false}, root);

    // The deleted take is absent from the takes and appears only in the ledger.
    const Json expectations = {
        {"takes", {{sealedID, "recordedLocal"}, {failedID, "failed"}}},
        {"ledger", Json::array({Json{{"ownerID", "user-1"}, {"takeID", deletedID}, {"serverCancelPending", true}},
                                Json{{"ownerID", "user-1"}, {"takeID", deletedID}, {"serverCancelPending", false}}})},
    };
    const auto expectationsPath = root / "expectations.json";
    testing::writeWholeFile(expectationsPath, dumpJson(expectations));
    const auto checked = testing::runDurabilityChecker(root, expectationsPath);
    EXPECT_EQ(checked.status, 0) << checked.err;
    // The reader is no rubber stamp: one changed sample of the sealed take fails it.
    const auto composition = root / sealedID / "composition.f32";
    auto bytes = testing::readWholeFile(composition);
    // Byte 100 lies in sample 25, at four bytes a sample. The flip keeps the file's length, so a
    // reader that compared sizes alone would still accept it.
    bytes[100] ^= 0x40;
    testing::writeWholeFile(composition, bytes);
    EXPECT_NE(testing::runDurabilityChecker(root, expectationsPath).status, 0);
}

} // namespace
} // namespace scrivet
