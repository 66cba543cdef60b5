/*
 * Keeps the application's settings as one JSON object in memory and mirrors it to a file. Reads
 * look only at memory and treat a value of the wrong type as absent. Setters change memory under
 * one lock, raise a version when something really changed, and then call persist, which writes the
 * whole object unless the file already holds that version. A failed write leaves the change in
 * memory and still owed, so a later setter tries again. A file that cannot be read or moved aside
 * turns writing off for the life of the object.
 */
#include "ScrivetCore/Store/UserDefaults.hpp"

#include "ScrivetCore/Support/AtomicFile.hpp"
#include "ScrivetCore/Support/Json.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <system_error>

namespace scrivet {

namespace {

const Log& defaultsLog() {
    static const Log log("com.scrivet.mac", "defaults");
    return log;
}

// Parsed JSON costs a few dozen bytes per value beside its text: more values than this in one file is
// not a defaults file.
constexpr std::size_t maximumValues = 4'000'000;

// Brings `slot` to the object of `value` entry by entry; true when anything changed. The maps of
// pushed rows hold an entry per row of the account and change by a few at a time: building the
// whole object at each change copied every entry.
bool assignStringMap(nlohmann::json& slot, const std::map<std::string, std::string>& value) {
    // A new key arrives here as null from operator[], and an old value may have another type.
    // Either way there is nothing to update in place.
    if (!slot.is_object()) {
        slot = nlohmann::json(value);
        return true;
    }
    // Both maps are sorted by key, so one walk over the two is enough. With a, b, d stored and b,
    // c wanted: a is erased, b stays, c is inserted before d, and d is erased at the end.
    auto& object = slot.get_ref<nlohmann::json::object_t&>();
    bool changed = false;
    auto it = object.begin();
    for (const auto& [key, text] : value) {
        while (it != object.end() && it->first < key) {
            it = object.erase(it);
            changed = true;
        }
        if (it != object.end() && it->first == key) {
            if (!it->second.is_string() || it->second.get_ref<const std::string&>() != text) {
                it->second = text;
                changed = true;
            }
            ++it;
        } else {
            // emplace_hint returns the new entry; stepping past it brings the walk back to the
            // stored key that was next.
            it = std::next(object.emplace_hint(it, key, text));
            changed = true;
        }
    }
    // Entries still ahead of the iterator sort after the last wanted key. This must be tested
    // before the erase, which invalidates the iterator.
    changed = changed || it != object.end();
    object.erase(it, object.end());
    return changed;
}

} // namespace

// version counts changes in memory, written is the version the file last received; a write is owed
// while written is smaller. Both start at 0, so a freshly loaded file counts as up to date.
struct UserDefaults::State {
    std::mutex mutex; // guards values and version
    nlohmann::json values = nlohmann::json::object();
    std::uint64_t version = 0;
    // Cleared only by the constructor. Setters still change memory then, but persist returns
    // false.
    bool writable = true;

    std::mutex writeMutex; // serializes file writes; taken before `mutex`
    std::uint64_t written = 0;
    // The file's text, under writeMutex: one buffer serves every write, as the maps of pushed rows
    // make the file grow with the account.
    std::string bytes;
};

std::filesystem::path UserDefaults::standardFile(const std::map<std::string, std::string>& environment) {
    std::filesystem::path config;
    if (auto it = environment.find("XDG_CONFIG_HOME"); it != environment.end() && !it->second.empty()) {
        std::filesystem::path path(it->second);
        // A relative path is ignored, as the XDG rules ask. With XDG_CONFIG_HOME set to conf and
        // HOME to /home/u, the result lies under /home/u/.config/scrivet.
        if (path.is_absolute()) config = path;
    }
    if (config.empty()) {
        std::filesystem::path home = "/";
        if (auto it = environment.find("HOME"); it != environment.end() && !it->second.empty()) home = it->second;
        config = home / ".config";
    }
    return config / "scrivet" / std::string(fileName);
}

std::filesystem::path UserDefaults::standardFile() {
    std::map<std::string, std::string> environment;
    for (const char* name : {"XDG_CONFIG_HOME", "HOME"})
        if (const char* value = std::getenv(name)) environment[name] = value;
    return standardFile(environment);
}

nlohmann::json UserDefaults::decode(std::string_view bytes) {
    // Checked before parsing, because the parsed tree is what would use up the memory.
    if (jsonValueCountBound(bytes) > maximumValues) throw ScrivetError::decoding("user defaults: too many values");
    auto document = parseJson(bytes);
    JsonField::requireObject(document, "user defaults");
    return document;
}

// Loading does not throw for a damaged file: it starts with empty defaults and sets the file
// aside. A file that cannot be read for other reasons is left in place and protected from writes.
UserDefaults::UserDefaults(std::filesystem::path file) : file_(std::move(file)), state_(std::make_unique<State>()) {
    std::optional<std::string> bytes;
    try {
        bytes = AtomicFile::read(file_, maximumFileBytes);
    } catch (const std::system_error& error) {
        // A path through a file holds no defaults: like a missing file (writes fail until it clears).
        if (error.code() == std::errc::not_a_directory) return;
        if (error.code() != std::errc::file_too_large) {
            // Unreadable but maybe intact: never overwrite it.
            state_->writable = false;
            defaultsLog().error(std::string("event=defaults_unreadable error=") + error.what());
            return;
        }
        bytes = std::string(); // too large: set aside below
    }
    if (!bytes) return;
    try {
        // Assigned only once decode has succeeded, so a failure leaves the empty object.
        state_->values = decode(*bytes);
        return;
    } catch (const ScrivetError& error) {
        defaultsLog().error("event=defaults_damaged error=" + error.text());
    }
    try {
        // Moving the damaged file frees its path for the next write and keeps its content. If the
        // move fails, writing is turned off so that the content is not replaced.
        const auto aside = AtomicFile::moveAside(file_);
        defaultsLog().notice("event=defaults_moved_aside path=" + aside.string());
    } catch (const std::exception& error) {
        state_->writable = false;
        defaultsLog().error(std::string("event=defaults_move_aside_failed error=") + error.what());
    }
}

UserDefaults::~UserDefaults() = default;

bool UserDefaults::contains(std::string_view key) const {
    std::lock_guard lock(state_->mutex);
    return state_->values.contains(key);
}

std::vector<std::string> UserDefaults::keys() const {
    std::lock_guard lock(state_->mutex);
    std::vector<std::string> keys;
    for (const auto& item : state_->values.items()) keys.push_back(item.key());
    return keys;
}

std::optional<std::string> UserDefaults::string(std::string_view key) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->values.find(key);
    if (it == state_->values.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<bool> UserDefaults::boolean(std::string_view key) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->values.find(key);
    if (it == state_->values.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

std::optional<std::vector<std::string>> UserDefaults::stringArray(std::string_view key) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->values.find(key);
    if (it == state_->values.end() || !it->is_array()) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(it->size());
    for (const auto& element : *it) {
        // One element of another type makes the whole list absent; a shortened list would pass for
        // the stored one.
        if (!element.is_string()) return std::nullopt;
        out.push_back(element.get<std::string>());
    }
    return out;
}

std::optional<std::map<std::string, std::string>> UserDefaults::stringMap(std::string_view key) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->values.find(key);
    if (it == state_->values.end() || !it->is_object()) return std::nullopt;
    std::map<std::string, std::string> out;
    for (const auto& item : it->items()) {
        if (!item.value().is_string()) return std::nullopt;
        out.emplace(item.key(), item.value().get<std::string>());
    }
    return out;
}

bool UserDefaults::setString(std::string_view key, std::string value) { return set(key, std::move(value)); }
bool UserDefaults::setBoolean(std::string_view key, bool value) { return set(key, value); }
bool UserDefaults::setStringArray(std::string_view key, const std::vector<std::string>& value) {
    return set(key, nlohmann::json(value));
}
bool UserDefaults::setStringMap(std::string_view key, const std::map<std::string, std::string>& value) {
    {
        std::lock_guard lock(state_->mutex);
        // An empty map under a new key still counts as a change, since the slot goes from null to
        // an object.
        if (assignStringMap(state_->values[std::string(key)], value)) ++state_->version;
    }
    // Called after the lock is released: persist takes writeMutex first and then mutex, so holding
    // mutex here would deadlock.
    return persist();
}

bool UserDefaults::set(std::string_view key, nlohmann::json value) {
    {
        std::lock_guard lock(state_->mutex);
        // An unchanged value is no change: nothing is written unless an earlier write is still owed.
        auto& slot = state_->values[std::string(key)];
        // operator[] has just created a missing key as null. The null test makes a new key count
        // as a change even if the new value were null too.
        if (slot.is_null() || slot != value) {
            slot = std::move(value);
            ++state_->version;
        }
    }
    return persist();
}

bool UserDefaults::remove(std::string_view key) { return remove(std::vector<std::string>{std::string(key)}); }

// All keys go under one lock with one version step, so the file is written once and no reader sees
// half of them removed.
bool UserDefaults::remove(const std::vector<std::string>& keys) {
    {
        std::lock_guard lock(state_->mutex);
        std::size_t removed = 0;
        for (const auto& key : keys) removed += state_->values.erase(key);
        // Nothing was removed, so no write is tried. The result tells whether the file already
        // matches memory.
        if (removed == 0) return state_->writable && state_->written == state_->version;
        ++state_->version;
    }
    return persist();
}

bool UserDefaults::persist() {
    // Held through the whole write, so callers queue. If A makes version 5 and B makes 6 before A
    // dumps, A writes 6 and B then finds nothing left to do.
    std::lock_guard writing(state_->writeMutex);
    std::string& bytes = state_->bytes;
    std::uint64_t version = 0;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->writable) return false;
        if (state_->written >= state_->version) return true; // a later write already carried this change
        version = state_->version;
        // Version and text are taken under the same lock, so they belong together. The slow file
        // write happens after it is released, and readers do not wait for the disk.
        dumpJsonInto(bytes, state_->values, true);
    }
    try {
        std::filesystem::create_directories(file_.parent_path());
        AtomicFile::write(file_, bytes);
    } catch (const std::exception& error) {
        defaultsLog().error(std::string("event=defaults_write_failed error=") + error.what());
        return false;
    }
    std::lock_guard lock(state_->mutex);
    // Records the version that was dumped, not the current one, so a change made during the write
    // is still owed.
    state_->written = version;
    return true;
}

} // namespace scrivet
