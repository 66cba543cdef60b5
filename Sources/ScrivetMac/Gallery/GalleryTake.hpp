#pragma once
// One overlay of the gallery's sheet: the take as the recording overlay sees it, held at a preset
// state and notice, with a level that only the sheet's timer moves. No take runs behind it: its stop
// and discard buttons log that the gallery has no take and change nothing.
//
// Main thread only.

#include "ScrivetMac/Overlay/OverlayTake.hpp"

#include "ScrivetCore/Support/Log.hpp"

#include <functional>
#include <map>
#include <optional>

namespace scrivet {

class GalleryTake final : public OverlayTake {
public:
    GalleryTake(OverlayTakeState state, std::optional<OverlayListenNotice> notice)
        : state_(std::move(state)), notice_(std::move(notice)) {}

    OverlayTakeState state() const override { return state_; }
    std::optional<OverlayListenNotice> listenNotice() const override { return notice_; }
    float inputLevel() const override { return level_; }
    std::string educationCopy() const override { return {}; }
    std::optional<OverlayPreviewDisplay> previewDisplay() const override { return std::nullopt; }
    OverlayPreviewDisplay clipped(const OverlayPreviewDisplay& display, std::size_t) const override { return display; }

    void stop(std::string_view trigger) override;
    void cancelDictation(std::string_view trigger) override;

    std::size_t observe(std::function<void()> changed) override;
    void unobserve(std::size_t id) override { observers_.erase(id); }

    // A new microphone level (0 to 1); the observers hear it.
    void setInputLevel(float level);

private:
    void noTake(std::string_view action, std::string_view trigger);

    OverlayTakeState state_;
    std::optional<OverlayListenNotice> notice_;
    float level_ = 0;
    std::map<std::size_t, std::function<void()>> observers_;
    std::size_t lastID_ = 0;
    bool noTakeLogged_ = false;
    Log log_{"com.scrivet.mac", "gallery"};
};

} // namespace scrivet
