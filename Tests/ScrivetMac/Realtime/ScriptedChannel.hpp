/*
 * Stands in for the websocket beneath a MacSonioxStreamTransport. The three sends share one path
 * that logs the operation before applying the scripted behaviour, so a failed or held send still
 * appears in the log. Meanwhile the test changes the script, emits events and reads snapshots from
 * its own thread. One mutex guards the script, log and counters; a held send gives it up while
 * waiting, and the receiver is called outside it. A held send ends through releaseHeld or its
 * token's stop, so one of them must come before the channel is destroyed.
 */
#pragma once
// A websocket channel scripted by the test: it records every operation in order, can fail or hold
// each kind of send, counts writes that overlap, and hands the test's events to the receiver.

#include "ScrivetMac/Realtime/MacSonioxStreamTransport.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace scrivet::test {

class ScriptedChannel final : public MacSonioxStreamTransport::Channel {
public:
    enum class Behaviour { succeed, fail, hold };
    struct Op {
        std::string kind; // open, config, pcm, eos, close
        std::string bytes;
    };

    void open() override { record("open"); }
    void sendConfig(std::string_view bytes, const CancelToken& token) override { write("config", bytes, token); }
    void sendPCM(std::string_view bytes, const CancelToken& token) override { write("pcm", bytes, token); }
    void sendEOS(const CancelToken& token) override { write("eos", {}, token); }
    void close() override { record("close"); }
    void setReceiver(SonioxChannelReceiver receiver) override {
        std::lock_guard lock(mutex_);
        receiver_ = std::move(receiver);
    }

    // Runs the receiver on the caller's thread. Without a receiver the event is dropped.
    void emit(SonioxChannelEvent event) {
        SonioxChannelReceiver receiver;
        {
            // The receiver is copied under the lock and called after it, because a receiver that
            // called back into the channel would deadlock on this non-recursive mutex.
            std::lock_guard lock(mutex_);
            receiver = receiver_;
        }
        if (receiver) receiver(event);
    }

    // Applies to sends that start later, since a held send has already read its behaviour. Any
    // other kind, such as open or close, is ignored.
    void setBehaviour(const std::string& kind, Behaviour behaviour) {
        std::lock_guard lock(mutex_);
        if (kind == "config") config_ = behaviour;
        if (kind == "pcm") pcm_ = behaviour;
        if (kind == "eos") eos_ = behaviour;
    }
    // Lets every held send return and makes later ones succeed.
    void releaseHeld() {
        std::lock_guard lock(mutex_);
        config_ = pcm_ = eos_ = Behaviour::succeed;
        // A count rather than a flag: a send held at 0 wakes at 1, while one held afterwards
        // starts from 1 and waits for 2.
        ++releases_;
        changed_.notify_all();
    }

    std::vector<Op> ops() const {
        std::lock_guard lock(mutex_);
        return ops_;
    }
    std::vector<std::string> kinds() const {
        std::vector<std::string> out;
        for (const auto& op : ops()) out.push_back(op.kind);
        return out;
    }
    std::size_t count(const std::string& kind) const {
        const auto all = kinds();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), kind));
    }
    // The first sample of each PCM message: the tests number their frames with it.
    std::vector<std::int16_t> pcmSequence() const {
        std::vector<std::int16_t> out;
        for (const auto& op : ops()) {
            if (op.kind != "pcm" || op.bytes.size() < 2) continue;
            const auto low = static_cast<std::uint8_t>(op.bytes[0]);
            // Going through uint8_t stops a negative char from sign-extending over the other byte.
            // The low byte comes first: 2C 01 gives 0x012C, or 300.
            const auto high = static_cast<std::uint8_t>(op.bytes[1]);
            out.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8))));
        }
        return out;
    }
    int maxConcurrentWrites() const {
        std::lock_guard lock(mutex_);
        return maxInFlight_;
    }
    int writesInFlight() const {
        std::lock_guard lock(mutex_);
        return inFlight_;
    }

private:
    void record(const std::string& kind, std::string_view bytes = {}) {
        std::lock_guard lock(mutex_);
        ops_.push_back({kind, std::string(bytes)});
    }

    void write(const std::string& kind, std::string_view bytes, const CancelToken& token) {
        std::unique_lock lock(mutex_);
        ops_.push_back({kind, std::string(bytes)});
        ++inFlight_;
        maxInFlight_ = std::max(maxInFlight_, inFlight_);
        // Declared after the lock and so destroyed before it: the count drops under the mutex on a
        // normal return and on both throws.
        struct Leave {
            ScriptedChannel& channel;
            ~Leave() { --channel.inFlight_; }
        } leave{*this};
        const Behaviour behaviour = kind == "config" ? config_ : kind == "pcm" ? pcm_ : eos_;
        if (behaviour == Behaviour::fail) throw std::runtime_error("scripted send failure");
        if (behaviour == Behaviour::hold) {
            const int releases = releases_;
            changed_.wait(lock, token, [&] { return releases_ != releases; });
            // An unchanged count means the token's stop ended the wait. If a release came as well,
            // the send succeeds.
            if (releases_ == releases) throw CancellationError{};
        }
    }

    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    SonioxChannelReceiver receiver_;
    std::vector<Op> ops_;
    Behaviour config_ = Behaviour::succeed;
    Behaviour pcm_ = Behaviour::succeed;
    Behaviour eos_ = Behaviour::succeed;
    int releases_ = 0;
    int inFlight_ = 0;
    int maxInFlight_ = 0;
};

} // namespace scrivet::test
