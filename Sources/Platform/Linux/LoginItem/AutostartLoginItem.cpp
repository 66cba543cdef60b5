/*
 * Joins the entry's text, made and judged by AutostartEntry, to the file on disk. The state is
 * read from the file at each call and not cached, so changes made outside the process are seen.
 * Registering asks status() first, and failures are logged and returned as a status or false.
 */
#include "Platform/Linux/LoginItem/AutostartLoginItem.hpp"

#include "Platform/Linux/LoginItem/AutostartEntry.hpp"
#include "ScrivetCore/Support/AtomicFile.hpp"
#include "ScrivetCore/Support/Log.hpp"

#include <system_error>

namespace scrivet {

namespace {

const Log& loginItemLog() {
    static const Log log("com.scrivet.mac", "login-item");
    return log;
}

} // namespace

AutostartLoginItem::AutostartLoginItem(std::filesystem::path entryPath, std::string executable)
    : entryPath_(std::move(entryPath)), executable_(std::move(executable)) {}

LoginItemStatus AutostartLoginItem::status() {
    try {
        const auto bytes = AtomicFile::read(entryPath_, AutostartEntry::maxBytes);
        // No file is notRegistered; a file that is there but unusable is notFound.
        if (!bytes) return LoginItemStatus::notRegistered;
        return AutostartEntry::status(*bytes, executable_);
    } catch (const std::exception& error) {
        loginItemLog().notice("autostart entry unreadable " + Log::kv("path", entryPath_.string()) + " " +
                              Log::kv("error", error.what()));
        return LoginItemStatus::notFound;
    }
}

bool AutostartLoginItem::registerItem() {
    if (status() == LoginItemStatus::requiresApproval) return false;
    const auto entry = AutostartEntry::render(executable_);
    if (!entry) {
        loginItemLog().error("executable path cannot go into an autostart entry " + Log::kv("path", executable_));
        return false;
    }
    // Creating the folder and writing the file both report failure by throwing.
    try {
        std::filesystem::create_directories(entryPath_.parent_path());
        AtomicFile::write(entryPath_, *entry, 0644);
        return true;
    } catch (const std::exception& error) {
        loginItemLog().error("autostart entry not written " + Log::kv("path", entryPath_.string()) + " " +
                             Log::kv("error", error.what()));
        return false;
    }
}

bool AutostartLoginItem::unregisterItem() {
    std::error_code error;
    // remove() would delete an empty directory, so one at this path is refused. symlink_status
    // does not follow links, so a link to a directory is itself removed.
    if (std::filesystem::is_directory(std::filesystem::symlink_status(entryPath_, error))) return false;
    std::filesystem::remove(entryPath_, error);
    // Removing a file that does not exist sets no error and so counts as success.
    if (error) {
        loginItemLog().error("autostart entry not removed " + Log::kv("path", entryPath_.string()) + " " +
                             Log::kv("error", error.message()));
        return false;
    }
    return true;
}

} // namespace scrivet
