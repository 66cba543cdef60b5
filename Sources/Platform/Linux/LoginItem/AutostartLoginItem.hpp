#pragma once
// The login item as an XDG autostart entry (see AutostartEntry.hpp for the file).

#include "Platform/LoginItem/LoginItem.hpp"

#include <filesystem>
#include <string>

namespace scrivet {

// Thread safety: main thread only.
class AutostartLoginItem final : public LoginItemService {
public:
    // `entryPath` is the entry's file (AutostartEntry::path()); `executable` the program it starts.
    AutostartLoginItem(std::filesystem::path entryPath, std::string executable);

    // An unreadable, oversized or damaged file counts as notFound: registering replaces it.
    LoginItemStatus status() override;
    // Writes the entry (atomically, creating the folder). Refused while the user has the entry turned off
    // in the session's settings: that choice is theirs to undo.
    bool registerItem() override;
    // Removes the entry; true when there is none.
    bool unregisterItem() override;

private:
    std::filesystem::path entryPath_;
    std::string executable_;
};

} // namespace scrivet
