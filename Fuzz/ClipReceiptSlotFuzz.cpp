// The clip storage receipt slot reader on arbitrary bytes, read as one slot file. It never throws;
// a slot it reads encodes to bytes that read back to the same content, and the canonical form of its
// receipts is sorted, unique per owner, clip and path, lower-case and stable when applied again.

#include "FuzzSupport.hpp"

#include "ScrivetCore/Store/ClipStorage.hpp"
#include "ScrivetMac/Durability/MacClipStorageReceiptStore.hpp"

#include <tuple>

using namespace scrivet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using Store = MacClipStorageReceiptStore;
    const auto snapshot = Fuzz::mustSucceed("decoding a slot", [&] { return Store::decodeSlot(Fuzz::bytesOf(data, size)); });
    if (!snapshot) return 0;
    Fuzz::check(snapshot->schemaVersion == 1, "only schema 1 is read");
    const auto again = Store::decodeSlot(Fuzz::mustSucceed("encoding a slot read", [&] { return Store::encodeSlot(*snapshot); }));
    Fuzz::check(again.has_value() && *again == *snapshot, "an encoded slot reads back the same");

    const auto canonical = Fuzz::mustSucceed("canonical form", [&] { return Store::canonical(snapshot->receipts); });
    Fuzz::check(canonical.size() <= snapshot->receipts.size(), "the canonical form adds nothing");
    for (std::size_t i = 0; i < canonical.size(); ++i) {
        const auto& r = canonical[i];
        Fuzz::check(ClipStorage::isOwnedPath(r.storagePath, r.ownerID, r.clipID), "every kept path is owned");
        if (i > 0) {
            const auto& p = canonical[i - 1];
            Fuzz::check(std::tie(p.ownerID, p.clipID, p.storagePath) < std::tie(r.ownerID, r.clipID, r.storagePath),
                        "strictly sorted by owner, clip and path");
        }
    }
    Fuzz::check(Store::canonical(canonical) == canonical, "the canonical form is stable");
    return 0;
}
