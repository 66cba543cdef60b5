// The reader of a take's durable result blob.
//
// Invariants: bytes are read or refused with a decoding error; a result that was read encodes,
// reads back equal and encodes to the same text again.

#include "FuzzSupport.hpp"

#include "ScrivetMac/Durability/MacDurableRecords.hpp"

using namespace scrivet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto bytes = Fuzz::bytesOf(data, size);
    const auto result = Fuzz::decodeOrNothing([&] { return MacDurableDisk::decodeResult(bytes); });
    if (!result) return 0;
    const auto encoder = MacDurableDisk::encoder();
    const auto written = Fuzz::mustSucceed("a result that was read cannot be written", [&] { return encoder.encode(*result); });
    const auto reread = Fuzz::decodeOrNothing([&] { return MacDurableDisk::decodeResult(written); });
    Fuzz::check(reread.has_value(), "a written result does not read back", written);
    // Text that was not UTF-8 is written with replacement characters: compare what was written.
    Fuzz::check(encoder.encode(*reread) == written, "a written result reads back as another", written);
    return 0;
}
