// libFuzzer target of the stand-in backend's reader of an uploaded recording's length
// (AudioLength::seconds), which reads a client's bytes. Invariants: a length is finite and not
// negative; a WAV file's is at most one second per byte it holds (a rate of at least 1 and at least
// one byte per frame); a FLAC file's at most 2^36 seconds (STREAMINFO's widest count at a rate of at
// least 1); and the sentence made of it names it.

#include "Support/TestBackend/TestBackendAudioLength.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto seconds = scrivet::test::AudioLength::seconds(bytes);
    if (!seconds) return 0;
    require(std::isfinite(*seconds) && *seconds >= 0);
    if (bytes.substr(0, 4) == "RIFF") require(*seconds <= static_cast<double>(size));
    else require(bytes.substr(0, 4) == "fLaC" && *seconds <= 68719476736.0);
    require(scrivet::test::AudioLength::standInSentence(*seconds).find(" seconds of speech.") != std::string::npos);
    return 0;
}
