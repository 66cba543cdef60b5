// libFuzzer target of the command-line modes' canonical WAV test (CanonicalWAVCheck::problem) and of
// the backend modes' sample decoding (BackendCLIRunner::decodeWAV). Invariants: every input gets an
// answer without a fault; decodeWAV gives one sample in [-1, 1) per whole 16-bit value after byte 44;
// an accepted file has exactly the header WAVEncoder writes for its sample count, and the
// chunk-walking WAV reader reads the same samples at 16000 Hz from it that decodeWAV does.

#include "ScrivetCore/Audio/FlacEncoder.hpp"
#include "ScrivetCore/Audio/WAVEncoder.hpp"
#include "ScrivetMac/DevModes/BackendCLIRunner.hpp"
#include "ScrivetMac/DevModes/CanonicalWAVCheck.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace scrivet;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto decoded = BackendCLIRunner::decodeWAV(bytes);
    require(decoded.size() == (size > 44 ? (size - 44) / 2 : 0));
    for (const float sample : decoded) require(sample >= -1.0f && sample < 1.0f);
    const auto problem = CanonicalWAVCheck::problem(bytes);
    if (problem) {
        require(!problem->empty());
        return 0;
    }
    require(size >= 44 && (size - 44) % 2 == 0);
    const std::size_t count = (size - 44) / 2;
    const std::string header = WAVEncoder::encode(std::vector<float>(count, 0.0f), 16000, 1.0f).substr(0, 44);
    require(bytes.substr(0, 44) == header);
    const auto parsed = FlacEncoder::parseCanonicalWAV(bytes);
    require(parsed && parsed->sampleRate == 16000 && parsed->samples.size() == count);
    for (std::size_t i = 0; i < count; ++i) {
        require(decoded[i] == static_cast<float>(parsed->samples[i]) / 32768.0f);
        require(parsed->samples[i] == static_cast<std::int16_t>(static_cast<std::uint16_t>(
                                          static_cast<unsigned char>(bytes[44 + 2 * i]) |
                                          static_cast<unsigned char>(bytes[45 + 2 * i]) << 8)));
    }
    return 0;
}
