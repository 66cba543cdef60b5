/*
 * Carries log messages from `Log` objects to the sinks. `Log::write` turns a message into a
 * one-line record and passes it to each sink in a process-wide registry, or to stderr when there
 * is none. A mutex guards the registry, and each memory sink has its own for its records.
 */
#include "ScrivetCore/Support/Log.hpp"

#include <algorithm>
#include <cstdio>

namespace scrivet {

namespace {

struct SinkRegistry {
    std::mutex mutex;
    std::vector<std::shared_ptr<LogSink>> sinks;
};

// Built on first use, and thread-safely, so logging works even while other globals are still being
// constructed.
SinkRegistry& registry() {
    static SinkRegistry instance;
    return instance;
}

// Line breaks become the two characters `\n` or `\r`, so a message can't spread over several
// lines. Existing backslashes stay single, so the change can't be undone with certainty.
std::string singleLine(std::string_view message) {
    std::string out;
    out.reserve(message.size());
    for (char c : message) {
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out;
}

} // namespace

std::string_view toRaw(LogLevel level) {
    switch (level) {
    case LogLevel::debug: return "debug";
    case LogLevel::info: return "info";
    case LogLevel::notice: return "notice";
    case LogLevel::error: return "error";
    case LogLevel::fault: return "fault";
    }
    return "info";
}

std::string LogRecord::line() const {
    std::string out = "level=";
    out += toRaw(level);
    out += " subsystem=" + subsystem + " category=" + category + " " + message;
    return out;
}

void StderrLogSink::write(const LogRecord& record) {
    // The line break joins the text first so that the record goes out in one call, not two that
    // other output could come between.
    const std::string text = record.line() + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
}

void MemoryLogSink::write(const LogRecord& record) {
    std::lock_guard lock(mutex_);
    records_.push_back(record);
}

// Returns a copy, which stays valid while other threads go on logging.
std::vector<LogRecord> MemoryLogSink::records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

std::vector<std::string> MemoryLogSink::messages(std::string_view category) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    // An empty category selects all records.
    for (const auto& r : records_)
        if (category.empty() || r.category == category) out.push_back(r.message);
    return out;
}

bool MemoryLogSink::contains(std::string_view fragment) const {
    std::lock_guard lock(mutex_);
    return std::any_of(records_.begin(), records_.end(),
                       [&](const LogRecord& r) { return r.message.find(fragment) != std::string::npos; });
}

void MemoryLogSink::clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
}

Log::Log(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

void Log::write(LogLevel level, std::string_view message) const {
    LogRecord record{level, subsystem_, category_, singleLine(message)};
    std::vector<std::shared_ptr<LogSink>> sinks;
    {
        auto& reg = registry();
        std::lock_guard lock(reg.mutex);
        // Copies the list so that sinks run without the lock: a sink may itself log or change the
        // registry without deadlock. The shared pointers keep each sink alive, so one removed
        // meanwhile may still get this record.
        sinks = reg.sinks;
    }
    if (sinks.empty()) {
        StderrLogSink{}.write(record);
        return;
    }
    for (auto& sink : sinks) sink->write(record);
}

void Log::addSink(std::shared_ptr<LogSink> sink) {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    reg.sinks.push_back(std::move(sink));
}

void Log::removeSink(const std::shared_ptr<LogSink>& sink) {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    // Drops every entry for this sink. `addSink` doesn't look for duplicates, so a sink added
    // twice gets each record twice until it is removed.
    std::erase(reg.sinks, sink);
}

std::string Log::kv(std::string_view key, std::string_view value) {
    // An empty value is quoted so that it stays visible, as in `key=""`. A backslash alone doesn't
    // call for quotes, but inside them it is doubled. A line break stays raw here and is escaped
    // in `Log::write`.
    const bool needsQuotes = value.empty() || value.find_first_of(" \t\n\r\"=") != std::string_view::npos;
    std::string out(key);
    out += '=';
    if (!needsQuotes) {
        out += value;
        return out;
    }
    out += '"';
    for (char c : value) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::string Log::kv(std::string_view key, std::int64_t value) {
    return std::string(key) + "=" + std::to_string(value);
}

// While this object lives, its sink gets the records of every `Log` in the process, and the stderr
// fallback is off.
ScopedMemoryLog::ScopedMemoryLog() : sink_(std::make_shared<MemoryLogSink>()) { Log::addSink(sink_); }
ScopedMemoryLog::~ScopedMemoryLog() { Log::removeSink(sink_); }

// Rethrows because an `exception_ptr` can't be inspected directly. It must not be null.
std::string Log::describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an unknown exception";
    }
}

} // namespace scrivet
