/*
 * Chooses the data root from an environment map, then returns the application's folder inside it,
 * filling that folder from the legacy one through a staging copy when only the legacy one is
 * there.
 */
#include "ScrivetCore/Support/SupportDir.hpp"

#include "ScrivetCore/Support/SecretStore.hpp"

#include <system_error>

namespace scrivet::SupportDir {

namespace fs = std::filesystem;

fs::path applicationSupport(const std::map<std::string, std::string>& environment) {
    if (auto it = environment.find("XDG_DATA_HOME"); it != environment.end() && !it->second.empty()) {
        fs::path path(it->second);
        if (path.is_absolute()) return path;
    }
    fs::path home = "/";
    if (auto it = environment.find("HOME"); it != environment.end() && !it->second.empty()) home = it->second;
    return home / ".local" / "share";
}

fs::path url(const fs::path& applicationSupport) {
    const fs::path target = applicationSupport / "Velmora";
    const fs::path legacy = applicationSupport / "Scrivet";
    std::error_code error;
    // symlink_status does not follow links, so even a dangling link at the target counts as
    // present and stops the copy.
    const bool targetExists = fs::exists(fs::symlink_status(target, error));
    error.clear();
    const bool legacyExists = fs::exists(fs::symlink_status(legacy, error));
    if (!targetExists && legacyExists) {
        const fs::path staging = applicationSupport / "Velmora.migrating";
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        std::error_code copyError;
        fs::copy(legacy, staging, fs::copy_options::recursive | fs::copy_options::copy_symlinks, copyError);
        // The rename comes after a complete copy, so the target name never shows a half-copied
        // tree.
        if (!copyError) fs::rename(staging, target, ignored);
    }
    std::error_code ignored;
    fs::create_directories(target, ignored);
    return target;
}

fs::path url() { return url(applicationSupport(SecretStore::processEnvironment())); }

} // namespace scrivet::SupportDir
