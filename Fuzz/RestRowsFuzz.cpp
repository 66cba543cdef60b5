// The REST row reader on arbitrary server bytes: never fails, and what it returns are objects.

#include "ScrivetCore/AccountData/SupabaseSync.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace scrivet;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        for (const auto& row : SupabaseSync::readRows(bytes))
            if (!row.is_object()) std::abort();
        (void)SupabaseSync::readWireDate(nlohmann::json(std::string(bytes)), Date{});
    } catch (...) {
        std::abort();
    }
    return 0;
}
