#pragma once
// A fresh folder under the system's temporary folder for one benchmark, removed with its content.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace scrivet::bench {

struct Folder {
    std::filesystem::path path;
    Folder() {
        std::string name = (std::filesystem::temp_directory_path() / "scrivet-bench-XXXXXX").string();
        if (!::mkdtemp(name.data())) std::abort();
        path = name;
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
};

} // namespace scrivet::bench
