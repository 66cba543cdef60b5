#pragma once
// An audio file player whose recordings play on a manual clock: a file it knows has a length, its
// position moves with the clock's monotonic time while it plays, and the test ends a recording when it
// wants (finish(), from any thread), as a late end of file would come. A file it does not know is
// undecodable; `refuseStart` makes play() fail. Every open() notes the thread that called it.

#include "Platform/Sound/AudioFilePlayer.hpp"

#include "ScrivetCore/Support/Clock.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace scrivet::testsupport {

class FakeAudioFilePlayer final : public AudioFilePlayer {
public:
    explicit FakeAudioFilePlayer(const Clock& clock) : clock_(clock) {}

    // What one open() made, kept after the playback is let go.
    struct Opened {
        std::filesystem::path file;
        std::function<void()> onFinished;
        bool released = false;
        double position = 0; // at the last pause, seek or release
        bool playing = false;
        std::uint64_t playingSince = 0;
        double duration = 0;
        int plays = 0; // calls of play()
    };

    std::map<std::filesystem::path, double> lengths; // decodable files and their seconds
    bool refuseStart = false;
    // Runs inside open(), on its thread, before the file is looked up: a test holds an open there.
    std::function<void(const std::filesystem::path& file)> whileOpening;

    std::unique_ptr<AudioFilePlayback> open(const std::filesystem::path& file, std::function<void()> onFinished) override {
        openThreads_.push_back(std::this_thread::get_id());
        if (whileOpening) whileOpening(file);
        const auto found = lengths.find(file);
        if (found == lengths.end()) return nullptr;
        auto opened = std::make_shared<Opened>();
        opened->file = file;
        opened->onFinished = std::move(onFinished);
        opened->duration = found->second;
        opened_.push_back(opened);
        return std::make_unique<Playback>(*this, opened);
    }

    const std::vector<std::shared_ptr<Opened>>& opened() const { return opened_; }
    // The thread of each call of open(), the refused ones too.
    const std::vector<std::thread::id>& openThreads() const { return openThreads_; }
    // The end of file of the n-th recording opened, as its playback would report it: paused at its end.
    void finish(std::size_t n) const {
        auto& opened = *opened_.at(n);
        if (!opened.released) {
            opened.position = opened.duration;
            opened.playing = false;
        }
        opened.onFinished();
    }

private:
    class Playback final : public AudioFilePlayback {
    public:
        Playback(FakeAudioFilePlayer& owner, std::shared_ptr<Opened> opened) : owner_(owner), opened_(std::move(opened)) {}
        ~Playback() override {
            opened_->position = currentTime();
            opened_->playing = false;
            opened_->released = true;
        }
        double duration() const override { return opened_->duration; }
        double currentTime() const override {
            if (!opened_->playing) return opened_->position;
            const double ran = static_cast<double>(owner_.clock_.uptimeNanos() - opened_->playingSince) / 1e9;
            return std::min(opened_->duration, opened_->position + ran);
        }
        void setCurrentTime(double seconds) override {
            opened_->position = std::clamp(seconds, 0.0, opened_->duration);
            opened_->playingSince = owner_.clock_.uptimeNanos();
        }
        bool play() override {
            ++opened_->plays;
            if (owner_.refuseStart) return false;
            if (!opened_->playing) opened_->playingSince = owner_.clock_.uptimeNanos();
            opened_->playing = true;
            return true;
        }
        void pause() override {
            opened_->position = currentTime();
            opened_->playing = false;
        }
        bool isPlaying() const override { return opened_->playing; }

    private:
        FakeAudioFilePlayer& owner_;
        std::shared_ptr<Opened> opened_;
    };

    const Clock& clock_;
    std::vector<std::shared_ptr<Opened>> opened_;
    std::vector<std::thread::id> openThreads_;
};

} // namespace scrivet::testsupport
