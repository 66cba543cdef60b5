// The custom transforms' reply readers on arbitrary server bytes: a list reply either reads as rows
// whose every field came from a string (or is no list at all), and a refusal always has a message to
// show; neither throws.

#include "ScrivetCore/Support/Text.hpp"
#include "ScrivetCore/Transforms/TransformStore.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check(bool holds) {
    if (!holds) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace scrivet;
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    try {
        if (const auto rows = TransformStore::readRows(body)) {
            check(rows->transforms.size() <= size);
            check(!rows->firstRowRead || !rows->transforms.empty());
            for (const auto& transform : rows->transforms)
                check(Text::isValidUTF8(transform.id) && Text::isValidUTF8(transform.name) &&
                      Text::isValidUTF8(transform.prompt));
        }
        const std::string message = TransformStore::refusalMessage(body);
        check(!message.empty() && Text::isValidUTF8(message));
    } catch (...) {
        std::abort();
    }
    return 0;
}
