#pragma once
// The take as the overlays see it, over the take controller: its published state, listen notice,
// input level and live preview, kept from their announcements (a published value announces a change
// before it holds it), and the overlay buttons' stop and discard.
//
// Thread safety: main thread only, like the controller.

#include "ScrivetMac/Overlay/OverlayTake.hpp"

#include "ScrivetCore/Audio/EngageEducation.hpp"
#include "ScrivetMac/Controller/LivePreviewController.hpp"
#include "ScrivetMac/Controller/TakeModel.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace scrivet {

class DictationController;

class ControllerOverlayTake final : public OverlayTake {
public:
    explicit ControllerOverlayTake(std::shared_ptr<DictationController> controller);
    ~ControllerOverlayTake() override;
    ControllerOverlayTake(const ControllerOverlayTake&) = delete;
    ControllerOverlayTake& operator=(const ControllerOverlayTake&) = delete;

    static OverlayTakeState overlayState(const TakeState& state);
    static OverlayListenNotice overlayNotice(const ListenNotice& notice);

    OverlayTakeState state() const override { return overlayState(state_); }
    std::optional<OverlayListenNotice> listenNotice() const override;
    float inputLevel() const override { return level_; }
    // The engage-education hint of a headset that starts slowly.
    std::string educationCopy() const override { return std::string(EngageEducation::copy); }
    std::optional<OverlayPreviewDisplay> previewDisplay() const override;
    OverlayPreviewDisplay clipped(const OverlayPreviewDisplay& display, std::size_t maxCharacters) const override;

    void stop(std::string_view trigger) override;
    void cancelDictation(std::string_view trigger) override;

    std::size_t observe(std::function<void()> changed) override;
    void unobserve(std::size_t id) override;

private:
    void changed();

    std::shared_ptr<DictationController> controller_;
    TakeState state_;
    std::optional<ListenNotice> notice_;
    float level_ = 0;
    std::optional<LivePreviewDisplay> preview_;
    std::size_t stateID_ = 0, noticeID_ = 0, levelID_ = 0, previewID_ = 0;
    std::map<std::size_t, std::function<void()>> observers_;
    std::size_t lastID_ = 0;
};

} // namespace scrivet
