#pragma once
// Replaces one file off the calling thread, the newest state winning: the caller hands over a snapshot
// (an encoder that owns its data) and returns at once; a job on the write queue encodes and writes it.
// A snapshot handed over while one is written waits in a single slot, so a burst of saves leads to the
// write running now and one more write of the newest snapshot. Writes of the file never overlap and
// never go back in time: an older snapshot is not written after a newer one.
//
// A write that fails (or an encoder that throws) is logged and leaves the file failed until a later
// write succeeds: its owner hands over its current state again at its next save or at quit.
//
// Thread safety: every member may be called from any thread; the owner is expected to hand over
// snapshots from one thread (the main thread) so that "newest" means something. The encoder, the
// writer and the hook run on the write queue, or on the calling thread for writeNow() and flush().

#include "ScrivetCore/Support/Log.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace scrivet {

class WorkQueue;

class LatestFileWriter {
public:
    // The file's bytes; runs where the write runs. Throws when the state cannot be encoded.
    using Encode = std::function<std::string()>;
    // Replaces the file with the bytes; throws when it cannot.
    using Writer = std::function<void(std::string_view data, const std::filesystem::path& file)>;

    // `queue` must outlive the writer and the jobs it posts. Failures are logged to `log`.
    LatestFileWriter(std::filesystem::path file, Writer writer, WorkQueue& queue, Log log);
    ~LatestFileWriter();
    LatestFileWriter(const LatestFileWriter&) = delete;
    LatestFileWriter& operator=(const LatestFileWriter&) = delete;

    const std::filesystem::path& file() const { return file_; }

    // The file exists but did not decode: it is moved aside (AtomicFile::moveAside) before it is first
    // replaced or removed, so that nothing a later version could still read is overwritten.
    void moveAsideFirst();
    // Runs on the writing thread after each successful write until it returns true.
    void afterWrite(std::function<bool()> hook);

    // Hands over the newest snapshot; replaces one still waiting.
    void submit(Encode encode);
    // Writes this snapshot on the calling thread once the running write has ended; a snapshot still
    // waiting is older and is dropped. False when it failed (logged).
    bool writeNow(Encode encode);
    // At quit: waits at most `bound` (real time) for the running write, then writes the waiting
    // snapshot on the calling thread. True when the file then holds the newest snapshot; false when the
    // wait ran out (the waiting snapshot is left to the queue) or the last write failed.
    bool flush(std::chrono::milliseconds bound);
    // Drops the waiting snapshot, waits for the running write, and removes the file (or moves it aside
    // when it did not decode). Sign-out.
    void remove();

    // The last write failed and no newer one succeeded.
    bool failed() const;
    // Counts the file as failed: the caller's state differs from what was last written.
    void markFailed();
    // A snapshot waits, a write runs, or the file failed.
    bool busy() const;

private:
    struct State;
    std::filesystem::path file_;
    std::shared_ptr<State> state_;
};

} // namespace scrivet
