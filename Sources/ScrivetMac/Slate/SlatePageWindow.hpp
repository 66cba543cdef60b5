#pragma once
// The floating Slate window: a tool window titled "Slate", kept above other windows, holding the Slate
// page (its sidebar's state under "slateSidebarOpen", closed by default). It is built once and then
// only ordered in and out; closing only hides it, and hiding lets the active note go when it is an
// untouched blank. It opens where the user last left it (the frame saved under "ScrivetSlate"), at
// 620 × 440 every time it is made; centred the first time.
//
// Thread safety: main thread only.

#include "ScrivetMac/Slate/SlateActions.hpp"
#include "ScrivetMac/Slate/SlatePageView.hpp"

#include <memory>
#include <string_view>

class QWidget;

namespace scrivet {

class Appearance;
class SlateNotesStore;
class UserDefaults;

class SlatePageWindow final : public SlateWindow {
public:
    static constexpr int contentWidth = 620;
    static constexpr int contentHeight = 440;
    static constexpr std::string_view frameName = "ScrivetSlate";

    struct Dependencies {
        SlateNotesStore& slate;
        Clock& clock;
        MainQueue& mainQueue;
        UserDefaults* defaults; // the frame and the sidebar's state; none keeps them in memory
        const Appearance& appearance;
        std::function<void(const std::string& text)> copyText;
        SlateNoteBodyFactory body = {}; // none: the note's live editor
    };
    // Everything given outlives the window.
    SlatePageWindow(Dependencies dependencies, SlateView view);
    ~SlatePageWindow() override;

    bool isVisible() const override;
    void present(bool activate) override;
    void orderOut() override;
    void replaceView(SlateView view) override;
    void setDictating(bool dictating) override;

    QWidget* widget() const;
    SlateViewModel& model() const;
    SlatePageView& page() const;

private:
    class Window;
    std::unique_ptr<Window> window_;
};

} // namespace scrivet
