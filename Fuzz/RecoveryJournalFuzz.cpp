// Recovery's journal rules and replay on whatever records a damaged journal holds: both refuse only
// with their messages, and a journal the stricter validator accepts replays to its logical length.

#include "FuzzSupport.hpp"

#include "ScrivetCore/Durability/CaptureRecoveryStore.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace scrivet;
    std::vector<DecodedJournalRecord> records;
    (void)Fuzz::decodeOrNothing([&] {
        return CaptureJournalCodec::visitBytes(Fuzz::bytesOf(data, size), std::nullopt,
                                               [&](const DecodedJournalRecord& r) { records.push_back(r); });
    });
    JournalStructureValidator validator;
    bool accepted = true;
    try {
        for (const auto& record : records) validator.consume(record.record);
    } catch (const ScrivetError&) {
        accepted = false;
    } catch (const std::exception& error) {
        Fuzz::fail("the validator threw something else", error.what());
    }
    try {
        const auto result = CaptureRecoveryStore::replay(records);
        if (accepted) Fuzz::check(result.samples.size() == validator.logicalFrames, "replay keeps the validated length");
    } catch (const ScrivetError& error) {
        if (accepted)
            Fuzz::check(error == ScrivetError::invalidAudio("SEAL frame count or hash mismatch"),
                        "replay refuses a validated journal only for its SEAL", error.text());
    } catch (const std::exception& error) {
        Fuzz::fail("replay threw something else", error.what());
    }
    return 0;
}
