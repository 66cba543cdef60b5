#pragma once
// The single-instance seam: the other running copies of the application and the hand-off of a launch
// to the one that serves.

#include <optional>
#include <string>
#include <vector>

namespace scrivet {

// Another running copy of the application.
struct InstancePeer {
    int pid = 0;
    // The executable it runs, symbolic links resolved; absent when it cannot be read.
    std::optional<std::string> path;
    // Whether it has begun to terminate (it no longer serves activations).
    bool terminating = false;
    bool operator==(const InstancePeer&) const = default;
};

// What a launch hands to the running copy: an activation, or a URL to open.
struct InstanceRequest {
    std::optional<std::string> url; // absent: activate
    bool operator==(const InstanceRequest&) const = default;
};

// Thread safety: main thread only.
class InstanceBus {
public:
    virtual ~InstanceBus();
    // The copies that ran before this one and still run (serving or terminating), never this process,
    // in the order they came; listed afresh at each call.
    virtual std::vector<InstancePeer> peers() = 0;
    // Hands `request` to the copy that serves and waits a bounded time for it to be taken. False only
    // when no other copy serves any more (this process serves now); a copy that does not answer in time
    // counts as handed to, as nothing is retried.
    virtual bool handOff(const InstanceRequest& request) = 0;
    // Marks this process as terminating: hand-offs no longer come here, and a later launch from the same
    // executable waits for this process to end.
    virtual void markTerminating() = 0;
};

} // namespace scrivet
