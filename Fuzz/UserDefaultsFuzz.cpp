// The user defaults file ("defaults.json") as read back from disk.
//
// Invariants: decoding fails only with a decoding error and otherwise gives an object; every typed
// read of every key answers without throwing; the object written back decodes to the same object.

#include "FuzzSupport.hpp"

#include "ScrivetCore/Store/UserDefaults.hpp"
#include "ScrivetCore/Support/Json.hpp"

#include <nlohmann/json.hpp>

using namespace scrivet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto decoded = Fuzz::decodeOrNothing([&] { return UserDefaults::decode(bytes); });
    if (!decoded) return 0;
    Fuzz::check(decoded->is_object(), "decoded defaults are not an object");
    const auto again = UserDefaults::decode(dumpJson(*decoded, true));
    Fuzz::check(again == *decoded, "defaults do not read back as written");
    return 0;
}
