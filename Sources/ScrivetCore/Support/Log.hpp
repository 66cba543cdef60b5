#pragma once
// Single-line `key=value` log records, written to the sinks that are installed.

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

enum class LogLevel { debug, info, notice, error, fault };
std::string_view toRaw(LogLevel level);

struct LogRecord {
    LogLevel level = LogLevel::info;
    std::string subsystem;
    std::string category;
    std::string message; // one line: newlines are escaped as \n

    // The record as written by a text sink: `level=… subsystem=… category=… <message>`.
    std::string line() const;
};

// Thread safety: sinks receive records from any thread; each implementation serializes its own writes.
class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void write(const LogRecord& record) = 0;
};

class StderrLogSink final : public LogSink {
public:
    void write(const LogRecord& record) override;
};

// Keeps every record, for tests that assert on a line.
class MemoryLogSink final : public LogSink {
public:
    void write(const LogRecord& record) override;
    std::vector<LogRecord> records() const;
    // Messages of the records of one category (every category when empty).
    std::vector<std::string> messages(std::string_view category = {}) const;
    bool contains(std::string_view fragment) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<LogRecord> records_;
};

// A named logger. Cheap to copy; writes to every installed sink.
//
// Thread safety: loggers may write from any thread; installing and removing sinks is safe while
// others write.
class Log {
public:
    Log(std::string subsystem, std::string category);

    void debug(std::string_view message) const { write(LogLevel::debug, message); }
    void info(std::string_view message) const { write(LogLevel::info, message); }
    void notice(std::string_view message) const { write(LogLevel::notice, message); }
    void error(std::string_view message) const { write(LogLevel::error, message); }
    void fault(std::string_view message) const { write(LogLevel::fault, message); }
    void write(LogLevel level, std::string_view message) const;

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

    // Sinks are process-wide. Without any, records go to standard error.
    static void addSink(std::shared_ptr<LogSink> sink);
    static void removeSink(const std::shared_ptr<LogSink>& sink);

    // A `key=value` pair; the value is quoted when it holds white space, quotes or '='.
    static std::string kv(std::string_view key, std::string_view value);
    static std::string kv(std::string_view key, std::int64_t value);
    // What an exception says (its what()), or "an unknown exception"; for records of errors caught.
    // The error types give their full text there: a ScrivetError its text form, a transport error its
    // kind and message, a cancellation "cancelled".
    static std::string describe(const std::exception_ptr& error);

private:
    std::string subsystem_;
    std::string category_;
};

// Installs a memory sink for the lifetime of the object (tests).
class ScopedMemoryLog {
public:
    ScopedMemoryLog();
    ~ScopedMemoryLog();
    ScopedMemoryLog(const ScopedMemoryLog&) = delete;
    ScopedMemoryLog& operator=(const ScopedMemoryLog&) = delete;
    MemoryLogSink& sink() { return *sink_; }

private:
    std::shared_ptr<MemoryLogSink> sink_;
};

} // namespace scrivet
