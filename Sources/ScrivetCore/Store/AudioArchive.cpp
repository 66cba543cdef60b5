/*
 * Keeps recordings as files in one folder and refers to them by bare file name. url() is the gate
 * for names that come from outside: exists() and remove() go through it, while save() builds its
 * name from the id and needs no check. reconcile() works the other way round, listing the folder
 * and deleting what the caller does not name.
 */
#include "ScrivetCore/Store/AudioArchive.hpp"

#include "ScrivetCore/Support/AtomicFile.hpp"

#include <system_error>
#include <vector>

namespace scrivet {

bool isPlainFileName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    // A NUL would end the name early at the system call, so the file touched would differ from the
    // name checked.
    return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

AudioArchive::AudioArchive(const std::filesystem::path& baseDir) : dir_(baseDir / "history") {
    std::error_code ignored;
    std::filesystem::create_directories(dir_, ignored);
}

std::string AudioArchive::save(std::string_view wav, const Uuid& id) const {
    std::string name = id.uppercaseString() + ".wav";
    AtomicFile::write(dir_ / name, wav);
    return name;
}

std::optional<std::filesystem::path> AudioArchive::url(std::string_view relPath) const {
    if (!isPlainFileName(relPath)) return std::nullopt;
    // Joining an absolute path would discard dir_, so the check for '/' has to come first.
    return dir_ / std::filesystem::path(std::string(relPath));
}

bool AudioArchive::exists(const std::optional<std::string>& relPath) const {
    if (!relPath) return false;
    const auto location = url(*relPath);
    if (!location) return false;
    std::error_code error;
    return std::filesystem::exists(*location, error);
}

void AudioArchive::remove(const std::optional<std::string>& relPath) const {
    if (!relPath) return;
    const auto location = url(*relPath);
    if (!location) return;
    std::error_code ignored;
    std::filesystem::remove(*location, ignored);
}

void AudioArchive::reconcile(const std::set<std::string>& keep) const { removeUnkeptFiles(dir_, ".wav", keep); }

double AudioArchive::durationOf(std::string_view wav, int sampleRate) {
    if (sampleRate <= 0) return 0;
    // The size test keeps the unsigned subtraction from wrapping on short input. 32,044 bytes at
    // 16,000 give 32,000 / 2 = 16,000 samples, so 1.0 second; an odd last byte is dropped.
    const std::size_t payload = wav.size() > 44 ? wav.size() - 44 : 0;
    return double(payload / 2) / double(sampleRate);
}

void removeUnkeptFiles(const std::filesystem::path& dir, std::string_view extension, const std::set<std::string>& keep) {
    // Listed first, removed after: the walk never sees the folder change under it.
    std::vector<std::filesystem::path> doomed;
    std::error_code error;
    std::filesystem::directory_iterator it(dir, error);
    if (error) return;
    // A failed step makes the iterator equal to `end`: the loop stops, and files listed so far are
    // still removed.
    for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
        const auto& path = it->path();
        // Both comparisons are case-sensitive, and an empty `keep` dooms every file with the
        // extension.
        if (path.extension() != extension || keep.contains(path.filename().string())) continue;
        std::error_code ignored;
        // remove() would also delete an empty directory, so directories are left out here.
        if (!it->is_directory(ignored)) doomed.push_back(path);
    }
    for (const auto& path : doomed) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
}

} // namespace scrivet
