// libFuzzer target of the hearing stand-in recognizer's decoder of an uploaded recording
// (HeardAudio::samples), which reads a client's bytes. Invariants: samples come only from bytes that
// begin as a WAV or FLAC file, there is at least one, and there are never more than maxSeconds of them
// at 16 kHz (a rate below 16 kHz is resampled up, so a 1 Hz file of maxSeconds frames is the most).

#include "FuzzSupport.hpp"

#include "Support/TestBackend/TestBackendHeardAudio.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using scrivet::Fuzz::check;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto samples = scrivet::test::HeardAudio::samples(bytes);
    if (!samples) return 0;
    check(bytes.substr(0, 4) == "RIFF" || bytes.substr(0, 4) == "fLaC", "samples from bytes of no WAV or FLAC file");
    check(!samples->empty(), "an empty recording was answered");
    check(static_cast<double>(samples->size()) <= scrivet::test::HeardAudio::maxSeconds * 16000 + 1,
          "more than the limit was decoded");
    return 0;
}
