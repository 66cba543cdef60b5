// The Slate's files read back from disk: "slate.json" (notes with versions), "slate_org.json"
// (collections and note organisation) and the legacy "scratchpad.json", from the same bytes, strictly
// and entry by entry as the store loads them.
//
// Invariants: decoding fails only with a decoding error; what decodes encodes, and its encoding reads
// back to the same value and encodes to the same bytes; a salvaging read keeps what a strict read
// keeps and drops nothing when the strict read succeeds, and what it keeps encodes and reads back.

#include "FuzzSupport.hpp"

#include "ScrivetCore/Store/SlateFiles.hpp"

using namespace scrivet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto bytes = Fuzz::bytesOf(data, size);
    const auto notes = Fuzz::decodeOrNothing([&] { return SlateFiles::decodeNotes(bytes); });
    if (notes) {
        const auto first = Fuzz::mustSucceed("notes encode", [&] { return SlateFiles::encodeNotes(*notes); });
        const auto again = Fuzz::decodeOrNothing([&] { return SlateFiles::decodeNotes(first); });
        Fuzz::check(again.has_value(), "notes", "its own encoding does not decode");
        Fuzz::check(*again == *notes, "notes", "the notes changed after a round trip");
        Fuzz::check(SlateFiles::encodeNotes(*again) == first, "notes", "encoding changed after a round trip");
    }
    if (const auto salvaged = Fuzz::decodeOrNothing([&] { return SlateFiles::salvageNotes(bytes); })) {
        Fuzz::check(salvaged->dropped == 0 || !salvaged->firstError.empty(), "salvaged notes", "a drop without a reason");
        if (notes) Fuzz::check(salvaged->dropped == 0 && salvaged->value == *notes, "salvaged notes", "differ from strict");
        const auto kept = Fuzz::mustSucceed("salvaged notes encode", [&] { return SlateFiles::encodeNotes(salvaged->value); });
        const auto again = Fuzz::decodeOrNothing([&] { return SlateFiles::decodeNotes(kept); });
        Fuzz::check(again && *again == salvaged->value, "salvaged notes", "what was kept does not read back");
    } else {
        Fuzz::check(!notes, "salvaged notes", "refused bytes a strict read accepts");
    }

    const auto org = Fuzz::decodeOrNothing([&] { return SlateFiles::decodeOrganisation(bytes); });
    if (org) {
        const auto first = Fuzz::mustSucceed(
            "organisation encode", [&] { return SlateFiles::encodeOrganisation(org->collections, org->meta); });
        const auto again = Fuzz::decodeOrNothing([&] { return SlateFiles::decodeOrganisation(first); });
        Fuzz::check(again.has_value(), "organisation", "its own encoding does not decode");
        Fuzz::check(*again == *org, "organisation", "the organisation changed after a round trip");
    }
    if (const auto salvaged = Fuzz::decodeOrNothing([&] { return SlateFiles::salvageOrganisation(bytes); })) {
        if (org) Fuzz::check(salvaged->dropped == 0 && salvaged->value == *org, "salvaged organisation", "differs from strict");
        const auto& kept = salvaged->value;
        const auto first = Fuzz::mustSucceed("salvaged organisation encode",
                                             [&] { return SlateFiles::encodeOrganisation(kept.collections, kept.meta); });
        const auto again = Fuzz::decodeOrNothing([&] { return SlateFiles::decodeOrganisation(first); });
        Fuzz::check(again && *again == kept, "salvaged organisation", "what was kept does not read back");
    } else {
        Fuzz::check(!org, "salvaged organisation", "refused bytes a strict read accepts");
    }

    if (const auto legacy = Fuzz::decodeOrNothing([&] { return SlateFiles::decodeLegacy(bytes); }))
        Fuzz::check(legacy->size() <= bytes.size(), "legacy", "more entries than bytes");
    return 0;
}
