#pragma once
// The realtime stream's websocket over our WebSocketClient: the configuration goes out as one text
// message, PCM as binary messages, the end of stream as an empty text message; whatever the
// connection reports becomes a SonioxChannelEvent for the receiver. It knows nothing of the
// stream's meaning. One connection per channel, opened once, closed once with 1000.
//
// Thread safety: the operations come from the transport's serialized context (one send at a time);
// events are delivered on the connection's thread, outside every lock of the channel. Do not drop
// the last reference to a channel from its own receiver (the connection cannot end on its own thread).

#include "ScrivetMac/Realtime/SonioxChannel.hpp"

#include "ScrivetCore/Net/WebSocketClient.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace scrivet {

class URLSessionSonioxChannel final : public SonioxChannel {
public:
    // The realtime service's websocket address.
    static constexpr std::string_view endpoint = "wss://stt-rt.soniox.com/transcribe-websocket";
    // The environment variable that names another address (a ws:// one for the test backend).
    static constexpr std::string_view endpointVariable = "SONIOX_WS_URL";
    // The variable's value when it is a ws:// or wss:// address, else `endpoint`.
    static std::string resolvedEndpoint(const std::map<std::string, std::string>& environment);

    struct PCMStats {
        std::int64_t frames = 0;
        std::int64_t bytes = 0;
        bool operator==(const PCMStats&) const = default;
    };

    URLSessionSonioxChannel(std::string url, std::shared_ptr<WebSocketClient> client);
    ~URLSessionSonioxChannel() override;

    void open() override;
    // Text that is not UTF-8 is sent with its invalid bytes replaced by U+FFFD.
    void sendConfig(std::string_view bytes, const CancelToken& token = {}) override;
    void sendPCM(std::string_view bytes, const CancelToken& token = {}) override;
    void sendEOS(const CancelToken& token = {}) override;
    void close() override;
    void setReceiver(SonioxChannelReceiver receiver) override;

    // The PCM messages and bytes sent so far.
    PCMStats pcmStats() const;

    // The receiver slot and the closed flag, shared with the connection's event handler.
    struct Shared;

private:
    // The open connection; throws when open() never made one (nothing could be sent, and a stream
    // that believes its audio went out would lose it).
    WebSocketConnection& connection(std::string_view operation);

    std::string url_;
    std::shared_ptr<WebSocketClient> client_;
    std::shared_ptr<Shared> shared_;
    std::mutex connectionMutex_;
    std::unique_ptr<WebSocketConnection> connection_;
    bool opened_ = false;
    mutable std::mutex statsMutex_;
    PCMStats stats_;
};

} // namespace scrivet
