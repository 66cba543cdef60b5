#pragma once
// The websocket seam of a realtime stream: the stream transport (and the second pass) drive the
// connection through it, and get what the connection reports back as events.

#include "ScrivetCore/Support/Concurrency.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <variant>

namespace scrivet {

// What a channel reports: one incoming message, the connection opened, the server closed it, or it
// failed (could not open, or broke).
struct SonioxChannelEvent {
    struct Message {
        std::string bytes;
        bool operator==(const Message&) const = default;
    };
    struct Opened {
        bool operator==(const Opened&) const = default;
    };
    struct Closed {
        bool operator==(const Closed&) const = default;
    };
    struct Failed {
        bool operator==(const Failed&) const = default;
    };
    std::variant<Message, Opened, Closed, Failed> value;

    static SonioxChannelEvent message(std::string bytes) { return {Message{std::move(bytes)}}; }
    static SonioxChannelEvent opened() { return {Opened{}}; }
    static SonioxChannelEvent closed() { return {Closed{}}; }
    static SonioxChannelEvent failed() { return {Failed{}}; }
    bool operator==(const SonioxChannelEvent&) const = default;
};

// Receives every event after it is installed; called on any thread.
using SonioxChannelReceiver = std::function<void(const SonioxChannelEvent&)>;

// Thread safety: the operations are called from the transport's serialized context, one at a time;
// events arrive on a thread of the connection.
class SonioxChannel {
public:
    virtual ~SonioxChannel() = default;
    // Starts connecting and returns at once; the outcome arrives as an opened or failed event.
    virtual void open() = 0;
    // The sends return once their message is written, and throw the connection's send error
    // (TransportError, or CancellationError when `token` asks).
    virtual void sendConfig(std::string_view bytes, const CancelToken& token = {}) = 0;
    virtual void sendPCM(std::string_view bytes, const CancelToken& token = {}) = 0;
    virtual void sendEOS(const CancelToken& token = {}) = 0;
    // Closes the connection (code 1000) once; later calls do nothing.
    virtual void close() = 0;
    // Installs the handler of every later event, replacing any earlier one.
    virtual void setReceiver(SonioxChannelReceiver receiver) = 0;
};

} // namespace scrivet
