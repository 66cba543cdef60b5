// The account-session slot reader on arbitrary bytes: it never throws, and a state it reads encodes
// to a slot that reads back to the same state.

#include "FuzzSupport.hpp"

#include "ScrivetCore/Durability/AccountDataGate.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace scrivet;
    std::optional<DurableAccountSession> state;
    try {
        state = AccountDataGate::decodeStateSlot(Fuzz::bytesOf(data, size));
    } catch (const std::exception& error) {
        Fuzz::fail("decoding a slot threw", error.what());
    }
    if (!state) return 0;
    std::string slot;
    try {
        slot = AccountDataGate::encodeStateSlot(*state);
    } catch (const ScrivetError& error) {
        // Read from a file longer than a slot, its JSON may not fit one again.
        Fuzz::check(error == ScrivetError::invalidAudio("account gate slot overflow"), "only an overflow refuses", error.text());
        return 0;
    }
    Fuzz::check(slot.size() == AccountDataGate::slotBytes, "a slot is 1,024 bytes");
    Fuzz::check(AccountDataGate::decodeStateSlot(slot) == state, "an encoded slot reads back to the same state");
    return 0;
}
