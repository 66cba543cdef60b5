#pragma once
// Speech for a recording made by another process: the pipe source of Scripts/desktop-session as the
// default input, fed at real time.

#include "ScrivetMac/Controller/Live/SpokenTake.hpp"
#include "Support/TestSoundServer.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

namespace scrivet::testsupport {

// The pipe source as the default input, fed as a live microphone from a thread: 20 ms of silence at
// a time in real time, the speech once a recording stream reads the pipe source, then silence again
// until the end. (The speaker's monitor delivers its first audio only after a second and a half on
// this server, too late for a recording of two seconds.) The sound server reads the pipe only while
// something records from it and would hand what was written meanwhile to the next recording all at
// once, as if spoken then: what nobody read is dropped, as a microphone drops what nobody records, so
// that a recording holds neither speech from before it started nor what was left from the one before,
// and a write never waits.
class PacedFifoFeed {
public:
    explicit PacedFifoFeed(std::string pcm)
        : source_(pipeSourceIndex()), thread_([this, pcm = std::move(pcm)] { run(pcm); }),
          watcher_([this] { watch(); }) {
        testsupport::pactl("set-default-source scrivet_fifo");
    }
    ~PacedFifoFeed() {
        stop_ = true;
        watcher_.join();
        thread_.join();
        testsupport::pactl("set-default-source scrivet_mic");
    }
    PacedFifoFeed(const PacedFifoFeed&) = delete;
    PacedFifoFeed& operator=(const PacedFifoFeed&) = delete;
    // Whether all of the speech has been written.
    bool spoke() const { return spoke_; }
    // Seconds of speech written into the microphone so far (the feed runs in real time).
    double spokenSeconds() const { return double(spokenBytes_.load()) / (2.0 * 16000.0); }
    // Seconds of audio, silence and speech, that recordings have read from the microphone so far: what
    // was written less what was dropped unread and what waits in the pipe (to the last 20 ms).
    double heardSeconds() const { return double(heardBytes_.load()) / (2.0 * 16000.0); }

private:
    // At most this much unread audio stays in the pipe (a recording reads it every 20 ms).
    static constexpr int unreadBound = 2 * 16000 / 10;

    // The index of the pipe source as the server lists it.
    static std::string pipeSourceIndex() {
        std::istringstream lines(testsupport::pactl("list short sources"));
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            std::string index, name;
            if (fields >> index >> name && name == "scrivet_fifo") return index;
        }
        return {};
    }
    // Whether a recording stream reads the pipe source.
    bool recorded() const {
        std::istringstream lines(testsupport::pactl("list short source-outputs"));
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            std::string index, from;
            if (fields >> index >> from && from == source_) return true;
        }
        return false;
    }
    // Looks for the recording stream until it comes (on its own thread: the server's answer may take
    // longer than a block of audio).
    void watch() {
        while (!stop_ && !recording_) {
            if (recorded()) recording_ = true;
            else std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // Reads away what nobody read beyond `keep` bytes, oldest first; returns the bytes still unread.
    int dropUnread(int reader, int keep) {
        char sink[4096];
        int unread = 0;
        while (::ioctl(reader, FIONREAD, &unread) == 0 && unread > keep) {
            const auto got = ::read(reader, sink, std::min<std::size_t>(sizeof sink, std::size_t(unread - keep)));
            if (got <= 0) break;
            dropped_ += std::size_t(got);
        }
        return unread;
    }
    void run(const std::string& pcm) {
        // The sound server holds the pipe open for reading, so the opens return at once; our own read
        // end drops what nobody read.
        const char* path = std::getenv("SCRIVET_MIC_FIFO");
        const int fifo = ::open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        const int reader = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fifo >= 0 && reader >= 0) {
            if (!recorded()) dropUnread(reader, 0); // what an earlier feed left
            dropped_ = 0;
            const std::string silence = SpokenTake::silence(0.02);
            std::size_t at = 0;
            auto next = std::chrono::steady_clock::now();
            for (int tick = 0; !stop_ && tick < 1500; ++tick) {
                const bool speaking = recording_ && at < pcm.size();
                const std::string chunk = speaking ? pcm.substr(at, silence.size()) : silence;
                const int unread = dropUnread(reader, unreadBound);
                heardBytes_ = written_ - dropped_ - std::min<std::size_t>(written_ - dropped_, std::size_t(unread));
                // A block is less than the pipe's atomic size, so it goes in whole, and with at most
                // 0.1 s left unread the pipe has room for it.
                if (::write(fifo, chunk.data(), chunk.size()) == static_cast<ssize_t>(chunk.size())) {
                    written_ += chunk.size();
                    if (speaking) {
                        at += chunk.size();
                        spokenBytes_ = at;
                        if (at >= pcm.size()) spoke_ = true;
                    }
                }
                next += std::chrono::milliseconds(20);
                std::this_thread::sleep_until(next);
            }
        }
        if (fifo >= 0) ::close(fifo);
        if (reader >= 0) ::close(reader);
    }

    const std::string source_;
    std::atomic<bool> stop_{false}, spoke_{false}, recording_{false};
    std::atomic<std::size_t> spokenBytes_{0}, heardBytes_{0};
    std::size_t written_ = 0, dropped_ = 0; // the feed's thread
    std::thread thread_, watcher_;
};

} // namespace scrivet::testsupport
