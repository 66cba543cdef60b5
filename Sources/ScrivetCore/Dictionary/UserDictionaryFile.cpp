/*
 * Loads and saves the user dictionary as one JSON file. Loading clears leftover temporaries, then
 * reads and decodes; a read or decoding failure leads to one shared path that renames the file
 * aside and returns an empty dictionary with the new location. Saving encodes the whole dictionary
 * and replaces the file.
 */
#include "ScrivetCore/Dictionary/UserDictionaryFile.hpp"

#include "ScrivetCore/Support/AtomicFile.hpp"
#include "ScrivetCore/Dictionary/DictionaryLog.hpp"

#include <cstdint>
#include <system_error>

namespace scrivet {

UserDictionaryFile::UserDictionaryFile(const std::filesystem::path& folder) : path_(folder / filename) {}

UserDictionaryFile::Loaded UserDictionaryFile::load() const {
    // The file has one owner, which loads it before saving: a temporary beside it is a dead save's.
    if (const auto stale = AtomicFile::removeStaleTemporaries(path_))
        dictionaryLog().notice("dictionary file stale temporaries removed " + Log::kv("path", path_.string()) + " " +
                               Log::kv("count", static_cast<std::int64_t>(stale)));
    // Set by either handler below. Both successful outcomes return from inside the try block, so
    // the code after it runs only when reading or decoding failed.
    std::string failure;
    try {
        const auto bytes = AtomicFile::read(path_, maxFileBytes);
        if (!bytes) return {};
        return {UserDictionary::decode(*bytes), std::nullopt};
    } catch (const ScrivetError& error) {
        failure = error.text();
    } catch (const std::system_error& error) {
        failure = error.what();
    }
    // Keep the user's data out of the way of the next save.
    std::filesystem::path aside;
    try {
        aside = AtomicFile::moveAside(path_);
    } catch (const std::system_error& error) {
        dictionaryLog().fault("dictionary file unreadable and cannot be moved aside " + Log::kv("path", path_.string()) +
                              " " + Log::kv("error", failure) + " " + Log::kv("moveError", error.what()));
        throw;
    }
    dictionaryLog().error("dictionary file unreadable, moved aside " + Log::kv("path", path_.string()) + " " +
                          Log::kv("movedTo", aside.string()) + " " + Log::kv("error", failure));
    return {UserDictionary(), aside};
}

void UserDictionaryFile::save(const UserDictionary& dictionary) const {
    // Encoding comes before any file call, so an entry that cannot be encoded throws with folder
    // and file untouched.
    const auto bytes = dictionary.encoded();
    std::filesystem::create_directories(path_.parent_path());
    AtomicFile::write(path_, bytes);
}

} // namespace scrivet
