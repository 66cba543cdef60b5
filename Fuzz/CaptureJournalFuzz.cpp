// The capture journal reader on arbitrary bytes: it fails only with a decoding error, hands on whole
// records that follow each other from offset 0, and every record it reads encodes to bytes that read
// back to the same encoding.

#include "FuzzSupport.hpp"

#include "ScrivetCore/Durability/CaptureJournalCodec.hpp"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace scrivet;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::vector<DecodedJournalRecord> records;
    const auto summary = Fuzz::decodeOrNothing([&] {
        return CaptureJournalCodec::visitBytes(bytes, std::nullopt, [&](const DecodedJournalRecord& r) { records.push_back(r); });
    });
    std::uint64_t offset = 0;
    for (const auto& record : records) {
        Fuzz::check(record.offset == offset && record.nextOffset > offset && record.nextOffset <= size,
                    "records are contiguous and inside the input");
        offset = record.nextOffset;
        const auto encoded = CaptureJournalCodec::encode(record.record);
        std::vector<DecodedJournalRecord> again;
        CaptureJournalCodec::visitBytes(encoded, std::nullopt, [&](const DecodedJournalRecord& r) { again.push_back(r); });
        Fuzz::check(again.size() == 1 && again[0].nextOffset == encoded.size(), "a read record encodes to one whole record");
        Fuzz::check(CaptureJournalCodec::encode(again[0].record) == encoded, "its encoding is stable");
    }
    if (summary) Fuzz::check(summary->nextOffset == offset && summary->recordCount == std::int64_t(records.size()),
                             "the summary ends at the last record");
    return 0;
}
