// The reader of a clip upload's stored checkpoint on arbitrary bytes, for a fixed owner and clip and
// for an owner and clip cut from the input. It refuses only with invalidOwnedPath, and a path it
// returns belongs to that owner and clip and is lower case.

#include "FuzzSupport.hpp"

#include "ScrivetCore/Store/ClipStorage.hpp"
#include "ScrivetCore/Support/Text.hpp"
#include "ScrivetMac/Durability/MacClipStorageReceiptStore.hpp"

using namespace scrivet;

namespace {

void decodeChecked(std::string_view bytes, std::string_view owner, std::string_view clip) {
    std::string path;
    try {
        path = MacClipStoragePathCheckpoint::decode(bytes, owner, clip);
    } catch (const ClipStorage::ClipError& error) {
        Fuzz::check(error.kind() == ClipStorage::ClipError::Kind::invalidOwnedPath, "only invalidOwnedPath refuses");
        return;
    } catch (const std::exception& error) {
        Fuzz::fail("another exception escaped", error.what());
    }
    Fuzz::check(ClipStorage::isOwnedPath(path, Text::lowercased(owner), Text::lowercased(clip)), "the path is the clip's");
    Fuzz::check(Text::lowercased(path) == path, "the path is lower case");
    Fuzz::check(bytes == "uploaded" || path == bytes, "any text but \"uploaded\" is the path itself");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto bytes = Fuzz::bytesOf(data, size);
    decodeChecked(bytes, "5F0C8A1E-7D2B-4C3A-9E8F-1A2B3C4D5E6F", "0b9d2c7e-3f1a-4e5b-8c6d-7a8b9c0d1e2f");
    // "<owner>\n<clip>\n<checkpoint>": identifiers from outside too.
    const auto first = bytes.find('\n');
    const auto second = first == std::string_view::npos ? first : bytes.find('\n', first + 1);
    if (second != std::string_view::npos)
        decodeChecked(bytes.substr(second + 1), bytes.substr(0, first), bytes.substr(first + 1, second - first - 1));
    return 0;
}
