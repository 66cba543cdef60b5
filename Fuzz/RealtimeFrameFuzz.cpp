// The realtime channel's readers of server bytes: frame classification and the token's "sub"
// never fail, and no frame is both a change and an error.

#include "ScrivetCore/AccountData/RealtimeDictionaryListener.hpp"
#include "ScrivetCore/Net/Jwt.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace scrivet;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        if (RealtimeDictionaryListener::isPostgresChange(bytes) && RealtimeDictionaryListener::isErrorFrame(bytes))
            std::abort();
        (void)Jwt::sub(bytes);
        (void)Jwt::decodeBase64(bytes);
    } catch (...) {
        std::abort();
    }
    return 0;
}
