#pragma once
// Speech for a recording made by another process: the pipe source of Scripts/desktop-session as the
// default input, fed at real time.

#include "ScrivetMac/Controller/Live/SpokenTake.hpp"
#include "Support/TestSoundServer.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace scrivet::testsupport {

// The pipe source as the default input, fed at real time from a thread: 20 ms of silence at a time,
// the speech once a recording stream reads the pipe source, then silence again until the end. (The
// speaker's monitor delivers its first audio only after a second and a half on this server, too late
// for a recording of two seconds.)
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
        // Opened as a writer waits for the sound server's reading end; the writes then never wait: a
        // source nobody records from is not read, and a full pipe drops the chunk (640 bytes, written
        // whole or not at all) rather than holding the feed, and the test, for ever.
        const int fifo = ::open(std::getenv("SCRIVET_MIC_FIFO"), O_WRONLY);
        if (fifo < 0) return;
        ::fcntl(fifo, F_SETFL, ::fcntl(fifo, F_GETFL) | O_NONBLOCK);
        const std::string silence = SpokenTake::silence(0.02);
        std::size_t at = 0;
        bool connected = false;
        for (int tick = 0; !stop_ && tick < 1500; ++tick) {
            if (!connected && tick % 5 == 0) connected = recorded();
            const bool speaking = connected && at < pcm.size();
            const std::string chunk = speaking ? pcm.substr(at, silence.size()) : silence;
            const bool written = ::write(fifo, chunk.data(), chunk.size()) == static_cast<ssize_t>(chunk.size());
            if (speaking && written) {
                at += chunk.size();
                spokenBytes_ = at;
                if (at >= pcm.size()) spoke_ = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::close(fifo);
    }
    // Whether a client's recording stream reads the pipe source (the microphone's remapping module keeps
    // a stream of its own on the speaker's monitor, which does not count).
    static bool recorded() {
        std::string fifo;
        std::istringstream sources(testsupport::pactl("list short sources"));
        for (std::string line; std::getline(sources, line);)
            if (line.find("\tscrivet_fifo\t") != std::string::npos) fifo = line.substr(0, line.find('\t'));
        std::istringstream outputs(testsupport::pactl("list short source-outputs"));
        for (std::string line; !fifo.empty() && std::getline(outputs, line);) {
            std::vector<std::string> fields;
            std::istringstream cells(line);
            for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
            if (fields.size() > 3 && fields[1] == fifo && fields[3] == "protocol-native.c") return true;
        }
        return false;
    }
    std::atomic<bool> stop_{false}, spoke_{false};
    std::atomic<std::size_t> spokenBytes_{0};
    std::thread thread_;
};

} // namespace scrivet::testsupport
