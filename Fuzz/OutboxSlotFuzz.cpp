// The outbox slot reader on arbitrary bytes: the bytes as a whole slot file, and as the JSON of a
// slot with a sound header. It never throws, and a manifest it reads encodes to a slot that reads
// back to the same encoding.

#include "FuzzSupport.hpp"

#include "ScrivetCore/Durability/CaptureJournalCodec.hpp"
#include "ScrivetCore/Durability/DurableTakeOutboxFileStore.hpp"

namespace {

using namespace scrivet;

void readAndReencode(std::string_view slot) {
    std::optional<DurableTakeOutboxManifest> manifest;
    try {
        manifest = DurableTakeOutboxFileStore::decodeSlot(slot);
    } catch (const std::exception& error) {
        Fuzz::fail("decoding a slot threw", error.what());
    }
    if (!manifest) return;
    std::string again;
    try {
        again = DurableTakeOutboxFileStore::encode(*manifest);
    } catch (const ScrivetError& error) {
        Fuzz::check(error == ScrivetError::invalidAudio("outbox manifest overflow"), "only an overflow refuses",
                    error.text());
        return;
    }
    const auto reread = DurableTakeOutboxFileStore::decodeSlot(again);
    Fuzz::check(reread.has_value(), "an encoded slot reads back");
    Fuzz::check(DurableTakeOutboxFileStore::encode(*reread) == again, "its encoding is stable");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    readAndReencode(bytes);
    if (size > DurableTakeOutboxFileStore::maximumManifestJSONBytes) return 0;
    std::string slot(DurableTakeOutboxFileStore::slotMagic);
    for (std::uint32_t value : {std::uint32_t(size), CaptureJournalCodec::crc32(bytes)})
        for (int i = 3; i >= 0; --i) slot.push_back(char((value >> (8 * i)) & 0xff));
    slot.append(bytes);
    slot.resize(DurableTakeOutboxFileStore::slotBytes, '\0');
    readAndReencode(slot);
    return 0;
}
