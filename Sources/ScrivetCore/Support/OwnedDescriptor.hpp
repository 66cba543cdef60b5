#pragma once
// A file descriptor closed when its holder goes, unless released first.

#include <unistd.h>

#include <utility>

namespace scrivet {

struct OwnedDescriptor {
    explicit OwnedDescriptor(int descriptor) : fd(descriptor) {}
    ~OwnedDescriptor() {
        if (fd >= 0) ::close(fd);
    }
    OwnedDescriptor(const OwnedDescriptor&) = delete;
    OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;

    int release() { return std::exchange(fd, -1); }

    int fd = -1; // -1 when none
};

} // namespace scrivet
