#pragma once
// A fresh folder under the system's temporary folder (or under `parent`), removed with everything in it
// at the end.

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

namespace scrivet::testsupport {

class TemporaryDirectory {
public:
    TemporaryDirectory() : TemporaryDirectory(std::filesystem::temp_directory_path()) {}
    // Under `parent`: a process that is killed (a crash test's child) leaves its folder there, for the
    // test that owns `parent` to remove, not in the system's temporary folder.
    explicit TemporaryDirectory(const std::filesystem::path& parent) {
        std::random_device random;
        path_ = parent / ("scrivet-test-" + std::to_string(random()) + "-" + std::to_string(random()));
        std::filesystem::create_directories(path_);
    }
    ~TemporaryDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Writes `contents` byte for byte to `relative` (creating its folders) and returns its path.
    std::filesystem::path write(const std::filesystem::path& relative, std::string_view contents) const {
        const std::filesystem::path file = path_ / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary);
        out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
        return file;
    }

private:
    std::filesystem::path path_;
};

} // namespace scrivet::testsupport
