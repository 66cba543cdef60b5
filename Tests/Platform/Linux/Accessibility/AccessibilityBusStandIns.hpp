#pragma once
// The accessibility buses a desktop may hand the application, played by the test: a message bus of its
// own (dbus-daemon), org.a11y.Bus on it naming whatever address the test gives (or never answering), a
// socket that takes connections and never answers, and a relay that holds its connections silent until
// it opens, then carries them to a real bus (a bus that answers late). Programs that include this link
// libdbus (PkgConfig::DBUS).

#include "Support/ChildProcess.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <dbus/dbus.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace scrivet::test {

// Waits, in real time bounded by `timeout`, until `done` holds: the stand-ins and the thread under test
// move on their own.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A listening Unix socket at `path`; -1 when it cannot listen.
inline int listenAt(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

// A connection to the Unix socket of a D-Bus address ("unix:path=…" or "unix:abstract=…", other keys
// ignored); -1 when it fails.
inline int connectTo(const std::string& busAddress) {
    const auto value = [&](const std::string& key) -> std::optional<std::string> {
        const auto at = busAddress.find(key + "=");
        if (at == std::string::npos) return std::nullopt;
        const auto start = at + key.size() + 1;
        return busAddress.substr(start, busAddress.find(',', start) - start);
    };
    const auto path = value("path");
    const auto abstract = value("abstract");
    if (!path && !abstract) return -1;
    const std::string name = path ? *path : *abstract;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + (abstract ? 1 : 0), name.data(), std::min(name.size(), sizeof address.sun_path - 2));
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + (abstract ? 1 : 0) + name.size() + (abstract ? 0 : 1));
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

// Takes every connection and never writes a byte: a bus that never finishes its greeting.
class SilentSocket {
public:
    SilentSocket() : listener_(listenAt((folder_.path() / "silent").string())) {
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd ready{listener_, POLLIN, 0};
                if (::poll(&ready, 1, 20) <= 0) continue;
                const int held = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                std::lock_guard lock(mutex_);
                if (held >= 0) held_.push_back(held);
            }
        });
    }
    ~SilentSocket() {
        stop_ = true;
        thread_.join();
        for (int fd : held_) ::close(fd);
        ::close(listener_);
    }
    SilentSocket(const SilentSocket&) = delete;
    SilentSocket& operator=(const SilentSocket&) = delete;

    std::string address() const { return "unix:path=" + (folder_.path() / "silent").string(); }
    // How many connections it has taken.
    std::size_t connections() const {
        std::lock_guard lock(mutex_);
        return held_.size();
    }

private:
    testsupport::TemporaryDirectory folder_;
    int listener_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<int> held_;
    std::thread thread_;
};

// Holds every connection silent until it opens (open(), or `openAfter` of real time from its start: the
// late bus the test stands in for), then carries each one, both ways, to the bus at `upstream`; the
// connections numbered in closeAtOnce (from 1, in the order taken) are closed as soon as taken.
class GatedRelay {
public:
    explicit GatedRelay(std::string upstream, std::optional<std::chrono::milliseconds> openAfter = std::nullopt,
                        std::vector<std::size_t> closeAtOnce = {})
        : upstream_(std::move(upstream)), closeAtOnce_(std::move(closeAtOnce)),
          listener_(listenAt((folder_.path() / "relay").string())),
          opensAt_(openAfter ? std::optional(std::chrono::steady_clock::now() + *openAfter) : std::nullopt) {
        accepter_ = std::thread([this] {
            while (!stop_) {
                pollfd ready{listener_, POLLIN, 0};
                if (::poll(&ready, 1, 20) <= 0) continue;
                const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0) continue;
                const std::size_t number = ++accepted_;
                if (std::find(closeAtOnce_.begin(), closeAtOnce_.end(), number) != closeAtOnce_.end()) {
                    ::close(client);
                    ++ended_;
                    continue;
                }
                carriers_.emplace_back([this, client] { carry(client); });
            }
        });
    }
    ~GatedRelay() {
        stop_ = true;
        accepter_.join();
        for (auto& carrier : carriers_) carrier.join();
        ::close(listener_);
    }
    GatedRelay(const GatedRelay&) = delete;
    GatedRelay& operator=(const GatedRelay&) = delete;

    std::string address() const { return "unix:path=" + (folder_.path() / "relay").string(); }
    void open() { open_ = true; }
    // Connections taken so far, and those whose client has gone.
    std::size_t accepted() const { return accepted_; }
    std::size_t ended() const { return ended_; }

private:
    bool isOpen() const { return open_ || (opensAt_ && std::chrono::steady_clock::now() >= *opensAt_); }

    void carry(int client) {
        // Held: the client's bytes wait unread; a client that leaves ends it.
        while (!stop_ && !isOpen()) {
            pollfd watch{client, POLLRDHUP, 0};
            if (::poll(&watch, 1, 20) > 0 && (watch.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
                ::close(client);
                ++ended_;
                return;
            }
        }
        const int server = stop_ ? -1 : connectTo(upstream_);
        char buffer[65536];
        while (!stop_ && server >= 0) {
            pollfd both[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (::poll(both, 2, 20) <= 0) continue;
            bool closed = false;
            for (int side = 0; side < 2 && !closed; ++side) {
                if (!(both[side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t count = ::read(both[side].fd, buffer, sizeof buffer);
                const int to = side == 0 ? server : client;
                closed = count <= 0;
                for (ssize_t written = 0; !closed && written < count;) {
                    const ssize_t step = ::write(to, buffer + written, static_cast<std::size_t>(count - written));
                    closed = step <= 0;
                    written += step > 0 ? step : 0;
                }
            }
            if (closed) break;
        }
        if (server >= 0) ::close(server);
        ::close(client);
        ++ended_;
    }

    testsupport::TemporaryDirectory folder_;
    std::string upstream_;
    std::vector<std::size_t> closeAtOnce_;
    int listener_;
    std::optional<std::chrono::steady_clock::time_point> opensAt_;
    std::atomic<bool> open_{false};
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> accepted_{0};
    std::atomic<std::size_t> ended_{0};
    std::vector<std::thread> carriers_; // touched by the accepting thread, then by the end

    std::thread accepter_;
};

// A message bus of the test's own (dbus-daemon, with nothing to start on demand); absent address when
// dbus-daemon is not installed or does not start.
class PrivateBus {
public:
    PrivateBus() {
        const auto config = folder_.write("bus.conf", R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" + (folder_.path() / "bus").string() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
        const auto run = testsupport::runCommand("dbus-daemon --config-file=" + testsupport::shellWord(config.string()) +
                                                 " --fork --nopidfile --print-address=1 --print-pid=1");
        const auto newline = run.out.find('\n');
        if (run.status != 0 || newline == std::string::npos) return;
        address_ = run.out.substr(0, newline);
        pid_ = std::atoi(run.out.c_str() + newline + 1);
    }
    ~PrivateBus() {
        if (pid_ > 0) ::kill(pid_, SIGTERM);
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const std::string& address() const { return address_; }

private:
    testsupport::TemporaryDirectory folder_;
    std::string address_;
    int pid_ = 0;
};

// org.a11y.Bus on the bus at `busAddress`, as at-spi-bus-launcher plays it: GetAddress answered with
// `answer` (never answered when absent), org.a11y.Status's IsEnabled and ScreenReaderEnabled read as
// `enabled`, and writes to them taken.
class AccessibilityBusService {
public:
    AccessibilityBusService(const std::string& busAddress, std::optional<std::string> answer, bool enabled = false)
        : answer_(std::move(answer)), enabled_(enabled) {
        DBusError error;
        dbus_error_init(&error);
        connection_ = dbus_connection_open_private(busAddress.c_str(), &error);
        ready_ = connection_ && dbus_bus_register(connection_, &error) &&
                 dbus_bus_request_name(connection_, "org.a11y.Bus", DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) ==
                     DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER &&
                 dbus_connection_add_filter(connection_, &AccessibilityBusService::filter, this, nullptr);
        dbus_error_free(&error);
        if (ready_) thread_ = std::thread([this] {
            while (!stop_ && dbus_connection_read_write_dispatch(connection_, 20)) {
            }
        });
    }
    ~AccessibilityBusService() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (connection_) {
            dbus_connection_close(connection_);
            dbus_connection_unref(connection_);
        }
    }
    AccessibilityBusService(const AccessibilityBusService&) = delete;
    AccessibilityBusService& operator=(const AccessibilityBusService&) = delete;

    // It owns the name and answers.
    bool ready() const { return ready_; }
    std::size_t addressRequests() const { return addressRequests_; }

private:
    static DBusHandlerResult filter(DBusConnection* connection, DBusMessage* message, void* data) {
        auto* self = static_cast<AccessibilityBusService*>(data);
        DBusMessage* reply = nullptr;
        if (dbus_message_is_method_call(message, "org.a11y.Bus", "GetAddress")) {
            ++self->addressRequests_;
            if (!self->answer_) return DBUS_HANDLER_RESULT_HANDLED; // the caller waits for nothing
            reply = dbus_message_new_method_return(message);
            const char* address = self->answer_->c_str();
            dbus_message_append_args(reply, DBUS_TYPE_STRING, &address, DBUS_TYPE_INVALID);
        } else if (dbus_message_is_method_call(message, "org.freedesktop.DBus.Properties", "Get")) {
            reply = dbus_message_new_method_return(message);
            DBusMessageIter arguments;
            DBusMessageIter variant;
            dbus_bool_t enabled = self->enabled_;
            dbus_message_iter_init_append(reply, &arguments);
            dbus_message_iter_open_container(&arguments, DBUS_TYPE_VARIANT, DBUS_TYPE_BOOLEAN_AS_STRING, &variant);
            dbus_message_iter_append_basic(&variant, DBUS_TYPE_BOOLEAN, &enabled);
            dbus_message_iter_close_container(&arguments, &variant);
        } else if (dbus_message_is_method_call(message, "org.freedesktop.DBus.Properties", "Set")) {
            reply = dbus_message_new_method_return(message);
        } else {
            return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
        }
        if (!dbus_message_get_no_reply(message)) dbus_connection_send(connection, reply, nullptr);
        dbus_message_unref(reply);
        return DBUS_HANDLER_RESULT_HANDLED;
    }

    std::optional<std::string> answer_;
    bool enabled_;
    DBusConnection* connection_ = nullptr;
    bool ready_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> addressRequests_{0};
    std::thread thread_;
};

} // namespace scrivet::test
