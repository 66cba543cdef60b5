#include "ScrivetCore/Store/LatestFileWriter.hpp"

#include "ScrivetCore/Support/AtomicFile.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace scrivet {

struct LatestFileWriter::State {
    State(std::filesystem::path file, Writer writer, WorkQueue& queue, Log log)
        : file(std::move(file)), writer(std::move(writer)), queue(queue), log(std::move(log)) {}

    const std::filesystem::path file;
    const Writer writer;
    WorkQueue& queue;
    const Log log;

    mutable std::mutex mutex;
    std::condition_variable ended; // a write (or removal) ended
    std::optional<Encode> waiting; // the newest snapshot not yet taken
    bool writing = false;          // one thread holds the file: at most one write at a time
    bool jobPosted = false;        // a job is queued or running; it takes every snapshot that waits
    bool failed = false;
    // Touched only by the thread that holds the file (`writing`), or before any write.
    bool moveAside = false;
    std::function<bool()> afterWrite;

    // Waits until no write runs and takes the file; false when `bound` ran out first.
    bool hold(std::unique_lock<std::mutex>& lock, std::optional<std::chrono::milliseconds> bound) {
        const auto free = [this] { return !writing; };
        if (bound) {
            if (!ended.wait_for(lock, *bound, free)) return false;
        } else {
            ended.wait(lock, free);
        }
        writing = true;
        return true;
    }

    // Gives the file back; a snapshot handed over meanwhile from another thread gets its job.
    static void release(const std::shared_ptr<State>& self, std::unique_lock<std::mutex>& lock,
                        std::optional<bool> succeeded) {
        self->writing = false;
        if (succeeded) self->failed = !*succeeded;
        const bool post = self->waiting && !self->jobPosted;
        if (post) self->jobPosted = true;
        lock.unlock();
        self->ended.notify_all();
        if (post) self->queue.post([self] { drain(self); });
    }

    // For a thread that holds the file: runs `act` without the mutex, then gives the file back with
    // the outcome.
    static bool whileHeld(const std::shared_ptr<State>& self, std::unique_lock<std::mutex>& lock,
                          const std::function<bool()>& act) {
        lock.unlock();
        const bool succeeded = act();
        lock.lock();
        release(self, lock, succeeded);
        return succeeded;
    }

    // Runs while holding the file, without the mutex.
    bool write(const Encode& encode) {
        try {
            if (moveAside) {
                AtomicFile::moveAside(file);
                moveAside = false;
            }
            writer(encode(), file);
        } catch (const std::exception& error) {
            log.error("write failed " + Log::kv("file", file.filename().string()) + " " +
                      Log::kv("error", error.what()));
            return false;
        }
        if (afterWrite && afterWrite()) afterWrite = nullptr;
        return true;
    }

    // The queue's job: writes what waits until nothing does; leaves it to a thread that holds the file.
    static void drain(const std::shared_ptr<State>& self) {
        std::unique_lock lock(self->mutex);
        while (self->waiting && !self->writing) {
            Encode encode = std::move(*self->waiting);
            self->waiting.reset();
            self->writing = true;
            lock.unlock();
            const bool succeeded = self->write(encode);
            encode = nullptr; // the snapshot goes here, not on the thread that made it
            lock.lock();
            self->writing = false;
            self->failed = !succeeded;
            self->ended.notify_all();
        }
        self->jobPosted = false;
    }
};

LatestFileWriter::LatestFileWriter(std::filesystem::path file, Writer writer, WorkQueue& queue, Log log)
    : file_(file), state_(std::make_shared<State>(std::move(file), std::move(writer), queue, std::move(log))) {}

LatestFileWriter::~LatestFileWriter() = default;

void LatestFileWriter::moveAsideFirst() {
    std::unique_lock lock(state_->mutex);
    state_->hold(lock, std::nullopt);
    state_->moveAside = true;
    State::release(state_, lock, std::nullopt);
}

void LatestFileWriter::afterWrite(std::function<bool()> hook) {
    std::unique_lock lock(state_->mutex);
    state_->hold(lock, std::nullopt);
    state_->afterWrite = std::move(hook);
    State::release(state_, lock, std::nullopt);
}

void LatestFileWriter::submit(Encode encode) {
    {
        std::lock_guard lock(state_->mutex);
        state_->waiting = std::move(encode);
        if (state_->jobPosted) return;
        state_->jobPosted = true;
    }
    state_->queue.post([state = state_] { State::drain(state); });
}

bool LatestFileWriter::writeNow(Encode encode) {
    std::unique_lock lock(state_->mutex);
    state_->waiting.reset();
    state_->hold(lock, std::nullopt);
    return State::whileHeld(state_, lock, [&] { return state_->write(encode); });
}

bool LatestFileWriter::flush(std::chrono::milliseconds bound) {
    std::unique_lock lock(state_->mutex);
    if (!state_->hold(lock, bound)) {
        state_->log.error("flush timed out " + Log::kv("file", file_.filename().string()));
        return false;
    }
    if (!state_->waiting) {
        const bool written = !state_->failed;
        State::release(state_, lock, std::nullopt);
        return written;
    }
    Encode encode = std::move(*state_->waiting);
    state_->waiting.reset();
    return State::whileHeld(state_, lock, [&] { return state_->write(encode); });
}

void LatestFileWriter::remove() {
    std::unique_lock lock(state_->mutex);
    state_->waiting.reset();
    state_->hold(lock, std::nullopt);
    State::whileHeld(state_, lock, [this] {
        try {
            if (state_->moveAside) {
                AtomicFile::moveAside(file_);
                state_->moveAside = false;
            } else {
                std::filesystem::remove(file_);
            }
        } catch (const std::exception& error) {
            state_->log.error("remove failed " + Log::kv("file", file_.filename().string()) + " " +
                              Log::kv("error", error.what()));
        }
        state_->afterWrite = nullptr;
        return true; // nothing is left to write
    });
}

bool LatestFileWriter::failed() const {
    std::lock_guard lock(state_->mutex);
    return state_->failed;
}

void LatestFileWriter::markFailed() {
    std::lock_guard lock(state_->mutex);
    state_->failed = true;
}

bool LatestFileWriter::busy() const {
    std::lock_guard lock(state_->mutex);
    return state_->waiting || state_->writing || state_->failed;
}

} // namespace scrivet
