#pragma once
// A recognizer for chunked takes: answers each chunk (told apart by its chunk range) from a script,
// can hold chosen chunks until released or cancelled, and counts the requests in flight.

#include "ScrivetCore/Model/TranscriptionProvider.hpp"
#include "ScrivetCore/Pipeline/ChunkedTranscriptionSession.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>

namespace scrivet::test {

class ChunkTranscriber final : public TranscriptionProvider {
public:
    struct Reply {
        std::string text;
        std::exception_ptr error;
        std::string language = "en";
    };

    // Replies of one chunk in turn, the last one repeated. Unscripted chunks answer "chunk <n> words".
    void script(std::int64_t sequence, std::vector<Reply> replies) {
        std::lock_guard lock(mutex_);
        scripts_[sequence] = std::deque<Reply>(replies.begin(), replies.end());
    }
    void hold(std::int64_t sequence) {
        std::lock_guard lock(mutex_);
        held_.insert(sequence);
    }
    void holdEveryChunk() {
        std::lock_guard lock(mutex_);
        holdAll_ = true;
    }
    // Lets every held and future call answer.
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_.clear();
            holdAll_ = false;
        }
        changed_.notify_all();
    }
    void setWholeFileText(std::string text) {
        std::lock_guard lock(mutex_);
        wholeFile_ = std::move(text);
    }

    Transcription transcribe(std::string_view, const TranscriptionOptions& options, CancelToken token) override {
        std::unique_lock lock(mutex_);
        calls_.push_back(options);
        if (!options.chunkRange) {
            Transcription t;
            t.text = wholeFile_;
            t.language = "en";
            return t;
        }
        const std::int64_t sequence = options.chunkRange->sequence;
        ++inFlight_;
        maxInFlight_ = std::max(maxInFlight_, inFlight_);
        changed_.notify_all();
        const bool released = changed_.wait(lock, token, [&] { return !holdAll_ && !held_.count(sequence); });
        --inFlight_;
        ++ended_;
        changed_.notify_all();
        if (!released) throw CancellationError{};
        Reply reply{"chunk " + std::to_string(sequence) + " words", nullptr, "en"};
        if (auto it = scripts_.find(sequence); it != scripts_.end()) {
            reply = it->second.front();
            if (it->second.size() > 1) it->second.pop_front();
        }
        if (reply.error) std::rethrow_exception(reply.error);
        Transcription t;
        t.text = reply.text;
        t.language = reply.language;
        return t;
    }

    // Bounded waits on the work itself (a safety net against a hang, not a timing).
    bool waitForInFlight(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return inFlight_ >= count; });
    }
    bool waitForEnded(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return ended_ >= count; });
    }
    int inFlight() const {
        std::lock_guard lock(mutex_);
        return inFlight_;
    }
    int maxInFlight() const {
        std::lock_guard lock(mutex_);
        return maxInFlight_;
    }
    std::vector<TranscriptionOptions> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::multiset<std::int64_t> chunkSequences() const {
        std::multiset<std::int64_t> out;
        for (const auto& call : calls())
            if (call.chunkRange) out.insert(call.chunkRange->sequence);
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::map<std::int64_t, std::deque<Reply>> scripts_;
    std::set<std::int64_t> held_;
    bool holdAll_ = false;
    std::string wholeFile_ = "the whole file was recognized";
    int inFlight_ = 0;
    int maxInFlight_ = 0;
    int ended_ = 0;
    std::vector<TranscriptionOptions> calls_;
};

// Small chunking parameters: a 1 s gate, cuts between 1.5 s and 3 s, 0.5 s silence gaps.
inline ChunkedTranscriptionParameters smallChunking() {
    ChunkedTranscriptionParameters p;
    p.shortDictationGateSeconds = 1.0;
    p.silenceGapSeconds = 0.5;
    p.minChunkSeconds = 1.5;
    p.maxChunkSeconds = 3.0;
    p.overlapSeconds = 0.25;
    return p;
}

// A loud 220 Hz tone: speech to every gate.
inline std::vector<float> tone(std::size_t count) {
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = 0.3f * float(std::sin(double(i) * 2.0 * 3.14159265 * 220.0 / 16000.0));
    return out;
}

// Feeds samples as the capture path does, in 20 ms blocks.
inline void feed(ChunkedTranscriptionSession& session, const std::vector<float>& samples) {
    for (std::size_t at = 0; at < samples.size(); at += 320)
        session.append(std::span<const float>(samples.data() + at, std::min<std::size_t>(320, samples.size() - at)));
}

} // namespace scrivet::test
