#pragma once
// Speech for a recording made by another process: the pipe source of Scripts/desktop-session as the
// default input, fed at real time.

#include "ScrivetMac/Controller/Live/SpokenTake.hpp"
#include "Support/TestSoundServer.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace scrivet::testsupport {

// The pipe source as the default input, fed at real time from a thread: 20 ms of silence at a time,
// the speech once a recording stream is connected, then silence again until the end. (The speaker's
// monitor delivers its first audio only after a second and a half on this server, too late for a
// recording of two seconds.)
class PacedFifoFeed {
public:
    explicit PacedFifoFeed(std::string pcm) : thread_([this, pcm = std::move(pcm)] { run(pcm); }) {
        testsupport::pactl("set-default-source scrivet_fifo");
    }
    ~PacedFifoFeed() {
        stop_ = true;
        thread_.join();
        testsupport::pactl("set-default-source scrivet_mic");
    }
    PacedFifoFeed(const PacedFifoFeed&) = delete;
    PacedFifoFeed& operator=(const PacedFifoFeed&) = delete;
    // Whether all of the speech has been written.
    bool spoke() const { return spoke_; }
    // Seconds of speech written into the microphone so far (the feed runs in real time).
    double spokenSeconds() const { return double(spokenBytes_.load()) / (2.0 * 16000.0); }

private:
    void run(const std::string& pcm) {
        std::ofstream fifo(std::getenv("SCRIVET_MIC_FIFO"), std::ios::binary);
        const std::string silence = SpokenTake::silence(0.02);
        std::size_t at = 0;
        bool connected = false;
        for (int tick = 0; !stop_ && tick < 1500; ++tick) {
            if (!connected && tick % 5 == 0) connected = !testsupport::pactl("list short source-outputs").empty();
            const bool speaking = connected && at < pcm.size();
            const std::string chunk = speaking ? pcm.substr(at, silence.size()) : silence;
            if (speaking) at += chunk.size();
            if (speaking && at >= pcm.size()) spoke_ = true;
            fifo.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            fifo.flush();
            if (speaking) spokenBytes_ = at;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    std::atomic<bool> stop_{false}, spoke_{false};
    std::atomic<std::size_t> spokenBytes_{0};
    std::thread thread_;
};

} // namespace scrivet::testsupport
