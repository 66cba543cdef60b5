#pragma once
// A spoken take on the private sound server of Scripts/desktop-session: espeak-ng speech either
// played to the speaker scrivet_spk (recorded in real time by the microphone scrivet_mic) or written
// into the pipe source scrivet_fifo (recorded as fast as it is written, for takes past the chunking
// gate), the real capture engine over PulseAudio, and a count of the samples it published.
// Without the sound server or the tools, missing() says why and the test skips.

#include "Platform/Linux/Audio/PulseAudioHardware.hpp"

#include "ScrivetMac/Audio/AudioCapture.hpp"

#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include "Support/ChildProcess.hpp"
#include "Support/TestSoundServer.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

namespace scrivet::testsupport {

// Samples per second of every PCM text here: 16 kHz mono signed 16-bit little-endian.
inline constexpr std::size_t spokenRate = 16'000;

class SpokenTake {
public:
    SpokenTake() : hardware(std::make_shared<PulseAudioHardware>(clock)) {}

    // Why no spoken take can be made here; nothing when it can.
    std::optional<std::string> missing() const {
        if (auto server = missingTestSoundServer(hardware->connected())) return server;
        for (const char* tool : {"espeak-ng", "sox", "paplay"})
            if (runCommand(std::string("command -v ") + tool).status != 0) return std::string(tool) + " is not installed";
        if (!fifoPath()) return "SCRIVET_MIC_FIFO is not set (run inside Scripts/desktop-session)";
        return std::nullopt;
    }

    // The capture engine over the sound server, on the system clock; its canonical samples are counted
    // from the first take on (install the controller's handlers first: see countSamples).
    std::shared_ptr<AudioCapture> makeCapture(MainQueue& mainQueue) const {
        return AudioCapture::make({hardware, &clock, &mainQueue, nullptr,
                                   [](const std::string&) {}});
    }
    // Counts anew what the capture publishes, besides what its current handler does with it. Call it
    // once the handler is installed (after the controller is made) and before the take starts.
    void countSamples(AudioCapture& capture) {
        captured->store(0);
        auto handler = capture.onCanonicalSamples;
        capture.onCanonicalSamples = [handler, count = captured](std::span<const float> samples) {
            if (handler) handler(samples);
            count->fetch_add(samples.size());
        };
    }
    std::size_t capturedSamples() const { return captured->load(); }

    // espeak-ng speaking `text`, as a WAV file in `folder` (for the speaker) and as PCM.
    struct Speech {
        std::filesystem::path wav;
        std::string pcm;
        std::size_t samples() const { return pcm.size() / 2; }
    };
    static Speech speak(const std::string& text, const std::filesystem::path& folder) {
        static std::atomic<int> serial{0};
        const auto name = "speech-" + std::to_string(serial++);
        Speech speech{folder / (name + ".wav"), {}};
        const auto raw = folder / (name + ".raw");
        const auto made = runCommand("espeak-ng -w " + shellWord(speech.wav.string()) + " " + shellWord(text) + " && sox " +
                                     shellWord(speech.wav.string()) + " -r 16000 -c 1 -e signed-integer -b 16 -t raw " +
                                     shellWord(raw.string()));
        if (made.status == 0) speech.pcm = fileText(raw);
        return speech;
    }
    static std::string silence(double seconds) {
        return std::string(2 * static_cast<std::size_t>(seconds * spokenRate), '\0');
    }

    // Plays the speech to scrivet_spk and returns once it has been played; whether paplay succeeded.
    static bool playToSpeaker(const Speech& speech) {
        return runCommand("paplay --device=scrivet_spk " + shellWord(speech.wav.string())).status == 0;
    }

    // Writes PCM into the pipe source from a thread of its own: 20 ms of silence at a time until the
    // capture publishes samples (the recording stream is connected), then `pcm` at once. The pipe
    // source records it as fast as it arrives.
    class FifoFeed {
    public:
        FifoFeed(const SpokenTake& take, std::string pcm)
            : thread_([this, &take, pcm = std::move(pcm)] { run(take, pcm); }) {}
        ~FifoFeed() {
            stop_ = true;
            thread_.join();
        }
        FifoFeed(const FifoFeed&) = delete;
        FifoFeed& operator=(const FifoFeed&) = delete;
        // Once everything is written: how many samples were written in all, silence first included.
        std::optional<std::size_t> writtenSamples() const {
            if (!done_) return std::nullopt;
            return written_.load();
        }
        bool failed() const { return failed_; }

    private:
        void run(const SpokenTake& take, const std::string& pcm) {
            std::ofstream fifo(*fifoPath(), std::ios::binary);
            const std::string lead = silence(0.02);
            for (int i = 0; i < 500 && !stop_ && take.capturedSamples() == 0; ++i) {
                write(fifo, lead);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (!stop_ && take.capturedSamples() > 0) write(fifo, pcm);
            failed_ = !fifo || take.capturedSamples() == 0;
            done_ = true;
        }
        void write(std::ofstream& fifo, const std::string& bytes) {
            fifo.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            fifo.flush();
            written_ += bytes.size() / 2;
        }
        std::atomic<bool> stop_{false}, done_{false}, failed_{false};
        std::atomic<std::size_t> written_{0};
        std::thread thread_;
    };

    // Seconds of PCM whose 20 ms frames are louder than `threshold` (root mean square): how much of
    // it carries sound. Of a canonical WAV: its bytes after the 44-byte header.
    static double loudSeconds(std::string_view pcm, double threshold = 0.012) {
        const std::size_t frame = spokenRate / 50;
        const std::size_t count = pcm.size() / 2;
        std::size_t loud = 0;
        for (std::size_t start = 0; start + frame <= count; start += frame) {
            double sum = 0;
            for (std::size_t i = start; i < start + frame; ++i) {
                std::int16_t sample = 0;
                std::memcpy(&sample, pcm.data() + 2 * i, 2);
                sum += (sample / 32768.0) * (sample / 32768.0);
            }
            if (std::sqrt(sum / double(frame)) > threshold) ++loud;
        }
        return double(loud) / 50.0;
    }
    static std::string_view wavSamples(const std::string& wav) {
        return wav.size() > 44 ? std::string_view(wav).substr(44) : std::string_view();
    }

    // The system clock of the hardware and the captures made here, which the take outlives.
    mutable SystemClock clock;
    const std::shared_ptr<PulseAudioHardware> hardware;

private:
    static std::optional<std::string> fifoPath() {
        const char* path = std::getenv("SCRIVET_MIC_FIFO");
        if (!path || !*path) return std::nullopt;
        return std::string(path);
    }
    std::shared_ptr<std::atomic<std::size_t>> captured = std::make_shared<std::atomic<std::size_t>>(0);
};

} // namespace scrivet::testsupport
