/*
 * Turns the session into JSON on disk and back. Loading and saving end their failures here: load
 * answers with no session, save leaves a log line, and the caller sees no exception from the disk
 * or the JSON code.
 */
#include "ScrivetCore/Account/SessionStore.hpp"

#include "ScrivetCore/Support/AtomicFile.hpp"
#include "ScrivetCore/Support/Json.hpp"
#include "ScrivetCore/Support/Log.hpp"

#include <nlohmann/json.hpp>

#include <system_error>

namespace scrivet {

namespace {
const Log sessionLog("Backend", "session");
}

std::optional<AuthSession> FileSessionStore::load() {
    try {
        // Temporaries of a save that a crash interrupted; this store is the file's one owner.
        AtomicFile::removeStaleTemporaries(file_);
        // An empty result leaves without a log line; the notices below are for reads or decodes
        // that threw.
        auto bytes = AtomicFile::read(file_, maximumFileBytes);
        if (!bytes) return std::nullopt;
        return parseJson(*bytes).get<AuthSession>();
    } catch (const ScrivetError&) {
        // The decoder's message may quote the file's bytes, so it is not logged.
        sessionLog.notice("stored session unreadable: not a session");
    } catch (const std::system_error& error) {
        sessionLog.notice(std::string("stored session unreadable: ") + error.code().message());
    } catch (const std::exception&) {
        sessionLog.notice("stored session unreadable");
    }
    return std::nullopt;
}

void FileSessionStore::save(const AuthSession& session) {
    try {
        const auto folder = file_.parent_path();
        // A bare file name such as "session.json" has an empty parent path, on which the folder
        // calls would fail and end the save before the write.
        if (!folder.empty()) {
            std::filesystem::create_directories(folder);
            // Done before the write, so that the tokens are not placed in a folder still open to
            // others; create_directories leaves the mode of an existing folder alone.
            std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::replace);
        }
        AtomicFile::write(file_, nlohmann::json(session).dump(), 0600);
    } catch (const std::system_error& error) {
        sessionLog.error(std::string("session not stored: ") + error.code().message());
    } catch (const std::exception&) {
        sessionLog.error("session not stored");
    }
}

void FileSessionStore::remove() {
    std::error_code ignored;
    std::filesystem::remove(file_, ignored);
}

} // namespace scrivet
