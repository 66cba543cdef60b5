// The realtime service's message reader on arbitrary bytes: it never throws, and a frame it reads
// can be fed to an assembler whose preview is the committed text followed by the suffix.

#include "ScrivetCore/Pipeline/Soniox/SonioxProtocol.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxTranscriptAssembler.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace scrivet;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        const SonioxFrame frame = SonioxProtocol::decode(bytes);
        if (const auto* result = std::get_if<SonioxResultFrame>(&frame)) {
            SonioxTranscriptAssembler assembler(4);
            assembler.ingest(*result);
            assembler.ingest(*result);
            if (static_cast<std::int64_t>(assembler.finalTokens().size()) > 4) std::abort();
            if (assembler.internalPreview() != assembler.committedFinal() + assembler.nonFinalSuffix()) std::abort();
        } else if (const auto* error = std::get_if<SonioxErrorFrame>(&frame)) {
            if (error->type && SonioxProviderErrorTypes::rawValue(*error->type).empty()) std::abort();
        }
    } catch (...) {
        std::abort();
    }
    return 0;
}
