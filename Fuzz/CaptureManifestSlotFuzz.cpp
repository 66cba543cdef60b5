// The manifest slot reader on arbitrary bytes: it never throws, and a manifest it reads encodes to a
// slot that reads back to the same encoding.

#include "FuzzSupport.hpp"

#include "ScrivetCore/Durability/CaptureManifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace scrivet;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::optional<CaptureManifest> manifest;
    try {
        manifest = CaptureManifestSlots::decodeBytes(bytes);
    } catch (const std::exception& error) {
        Fuzz::fail("decoding a slot threw", error.what());
    }
    if (!manifest) return 0;
    std::string slot;
    try {
        slot = CaptureManifestSlots::encode(*manifest);
    } catch (const ScrivetError& error) {
        // A slot may be read from a longer file than a slot: its JSON may not fit one again.
        Fuzz::check(error == ScrivetError::invalidAudio("manifest slot overflow"), "only an overflow refuses", error.text());
        return 0;
    }
    const auto again = CaptureManifestSlots::decodeBytes(slot);
    Fuzz::check(again.has_value(), "an encoded slot reads back");
    Fuzz::check(CaptureManifestSlots::encode(*again) == slot, "its encoding is stable");
    return 0;
}
