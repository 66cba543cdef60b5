/*
 * Sorts recorded requests into kinds of warm-up and tallies them. Counting passes each request
 * through one classifier, which goes by path and method first; an upload to the transcribe path
 * also has its audio parsed as a WAV. Nothing is kept between calls, so the counts depend on the
 * given requests alone.
 */
#include "Support/TestBackend/TestBackendWarmUps.hpp"

#include "Support/TestBackend/TestBackendFunctions.hpp"

#include <algorithm>
#include <cstdint>
#include <ostream>

namespace scrivet::test {
namespace {

// Reads little-endian whatever the host's order; the caller makes sure that four bytes are there.
// Without the unsigned char, a byte of 0x80 or more would be sign-extended over the higher ones.
std::uint32_t readU32(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value |= std::uint32_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return value;
}

std::uint16_t readU16(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

} // namespace

bool isSilentWAV(std::string_view audio) {
    if (audio.size() < 12 || audio.substr(0, 4) != "RIFF" || audio.substr(8, 4) != "WAVE") return false;
    // Empty until a fmt chunk has been read, so a data chunk that comes first fails the comparison
    // with 16.
    std::optional<std::uint16_t> bitsPerSample;
    // Chunks follow one another: an id, a little-endian size, the body padded to an even length.
    for (std::size_t at = 12; audio.size() - at >= 8;) {
        const std::string_view id = audio.substr(at, 4);
        const std::uint64_t size = readU32(audio, at + 4);
        const std::size_t body = at + 8;
        // At least 8 bytes were left at the chunk's start, so body is within the audio and the
        // subtraction cannot wrap.
        if (size > audio.size() - body) return false;
        if (id == "fmt " && size >= 16) bitsPerSample = readU16(audio, body + 14);
        if (id == "data") {
            if (bitsPerSample != 16 || size < 2) return false;
            const std::string_view samples = audio.substr(body, static_cast<std::size_t>(size));
            return std::all_of(samples.begin(), samples.end(), [](char byte) { return byte == 0; });
        }
        at = body + static_cast<std::size_t>(size) + (size % 2);
        // Keeps the unsigned subtraction in the loop's condition from wrapping. A 16-byte fmt
        // chunk at 12 has its body at 20 and puts the next chunk at 36.
        if (at > audio.size()) return false;
    }
    return false;
}

std::optional<WarmUpKind> warmUpKindOf(const RecordedRequest& request) {
    if (request.path == "/functions/v1/transcribe") {
        if (request.method == "HEAD") return WarmUpKind::connectionHead;
        if (request.method != "POST" || request.header("X-Operation-Action")) return std::nullopt;
        const TranscribeCall call = TranscribeCall::of(request);
        const MultipartPart* file = call.file();
        if (file && isSilentWAV(file->data)) return WarmUpKind::silentRecognition;
        return std::nullopt;
    }
    // The body is compared byte for byte: the same JSON with a space in it is not counted.
    if (request.path == "/api/enhance" && request.method == "POST" && request.body == R"({"action":"warm"})")
        return WarmUpKind::edgeKeepWarm;
    return std::nullopt;
}

WarmUpCounts countWarmUps(const std::vector<RecordedRequest>& requests) {
    WarmUpCounts counts;
    for (const auto& request : requests) {
        const auto kind = warmUpKindOf(request);
        if (!kind) continue;
        switch (*kind) {
        case WarmUpKind::connectionHead: ++counts.connectionHeads; break;
        case WarmUpKind::silentRecognition: ++counts.silentRecognitions; break;
        case WarmUpKind::edgeKeepWarm: ++counts.edgeKeepWarms; break;
        }
    }
    return counts;
}

void PrintTo(const WarmUpCounts& counts, std::ostream* out) {
    *out << "heads=" << counts.connectionHeads << " silent=" << counts.silentRecognitions
         << " edge=" << counts.edgeKeepWarms;
}

WarmUpCounts countWarmUps(const TestBackend& backend) { return countWarmUps(backend.requests()); }

} // namespace scrivet::test
