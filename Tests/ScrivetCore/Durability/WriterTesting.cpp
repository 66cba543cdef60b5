/*
 * Builds the inputs and the scripted take that the writer tests share. A rig makes writers over
 * its own temporary root, file system, volume and clock, and reads the journal back from the
 * take's directory. Writers work on a queue, so a flush comes before the status or the files are
 * read.
 */
#include "WriterTesting.hpp"

#include "ScrivetCore/Dictionary/UserDictionary.hpp"
#include "ScrivetCore/Support/Hashing.hpp"

namespace scrivet::testing {

std::string emptyDictionaryJson() { return UserDictionary().encoded(); }

DurableTakeRequestSnapshot requestFor(const std::string& dictionary) {
    DurableTakeRequestSnapshot request;
    request.languages = {"en"};
    request.enhanceEnabled = true;
    // Must be the hash of the very bytes given to the writer as its dictionary, or preparation
    // fails.
    request.dictionarySHA256 = Sha256::hex(dictionary);
    request.chunkingPolicy = DurableChunkingPolicySnapshot::current();
    request.historyDestinationLabel = "Mail";
    return request;
}

CaptureJournalWriter::Options WriterRig::options() const {
    CaptureJournalWriter::Options options;
    options.authoritativeStorageAdmission = CaptureStorageAdmission{0, 1'000'000'000, 384'000'000, 0, 0, clock.now()};
    return options;
}

std::shared_ptr<CaptureJournalWriter> WriterRig::make(CaptureJournalWriter::Options options) {
    auto writer = CaptureJournalWriter::create(root.path(), identity, requestFor(dictionary), dictionary, std::move(options),
                                               environment());
    return writer;
}

std::vector<DecodedJournalRecord> WriterRig::journal() const {
    return CaptureJournalCodec::scan(takeDirectory() / "capture.vmjr");
}

CaptureJournalRecord audioRecord(std::uint64_t sequence, std::size_t samples, float value) {
    return JournalRecords::Audio{
        JournalAudioFrame("main", sequence, sequence * 10'000'000, 16000, 1, std::vector<float>(samples, value))};
}

CaptureJournalWriter::Status recordTake(WriterRig& rig, const std::function<void(CaptureJournalWriter&)>& made) {
    auto writer = rig.make();
    if (made) made(*writer);
    for (std::uint64_t i = 0; i < takeRecords; ++i) {
        writer->admit(audioRecord(i, 160, float(i) / 16));
        if (i == 5) writer->offerASRPartial("hello there");
        // After records 2, 5, 8 and 11 the flush comes first and the clock moves after it, so the
        // next drain finds the force interval passed.
        if (i % 3 == 2) {
            WriterRig::flush(*writer);
            rig.clock.advance(std::chrono::seconds(1));
        }
    }
    // The cursor is the last record's number, 11, while the seal counts 12 * 160 = 1920 frames. A
    // seal queued before the stop would fail.
    writer->stopIntent({{"main", takeRecords - 1}});
    writer->sealFromDurableComposition(takeRecords * 160);
    WriterRig::flush(*writer);
    return writer->status();
}

std::uint64_t durableCallsOfATake() {
    WriterRig rig;
    recordTake(rig);
    return rig.fs.durableCalls();
}

} // namespace scrivet::testing
