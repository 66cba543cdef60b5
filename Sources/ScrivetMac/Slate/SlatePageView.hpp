#pragma once
// The Slate page's widget over its model: the header bar, the library sidebar (search, collection
// filter, the notes or an empty state) and the selected note's pane (title, move menu, archive, pin,
// delete, timestamps, the note body, the footer with its two popovers). It draws the model and hands
// the user's acts to it; colours resolve from the Appearance seam at every paint. The note body comes
// from the host's factory, made anew whenever another note is selected. Only widget sources include
// this header.
//
// Thread safety: main thread only.

#include "ScrivetMac/DesignSystem/MotionValue.hpp"
#include "ScrivetMac/Slate/SlateViewModel.hpp"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QBoxLayout;
class QLabel;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace scrivet {

class Appearance;
class FrameTimer;
class FlowLayout;
class InkField;
class InkLabel;
class RefinePopoverView;
class SlateButton;
class VersionsPopoverView;

// Builds the body of a note, owned by `parent`; without one the page shows the note's live editor
// (`SlateNoteBody`) with the dictation button when the view has `onDictate`.
using SlateNoteBodyFactory = std::function<QWidget*(QWidget* parent, const Uuid& noteID)>;

class SlatePageView final : public QWidget {
public:
    static constexpr int minimumWidth = 380;
    static constexpr int minimumHeight = 360;
    // The sidebar is a split column: the user drags its edge between the least and the most width.
    static constexpr int sidebarWidth = 176; // its ideal width, where it starts
    static constexpr int sidebarMinimumWidth = 150;
    static constexpr int sidebarMaximumWidth = 280;

    // The model and the appearance outlive the view.
    SlatePageView(SlateViewModel& model, const Appearance& appearance, SlateNoteBodyFactory body, QWidget* parent);
    ~SlatePageView() override;

    // Draws the model now (the model's changes call it too).
    void redraw();

    // The sidebar's width while open, clamped to its least and most width (the split handle's drag).
    void setSidebarWidth(int width);
    int currentSidebarWidth() const { return sidebarWidth_; }

    // The open popovers, for the tests; none while closed.
    VersionsPopoverView* versionsPopover() const;
    RefinePopoverView* refinePopover() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildHeader(QVBoxLayout* column);
    QWidget* buildSidebar();
    QWidget* buildDetail();
    void drawHeader();
    void drawSidebar();
    void drawDetail();
    void drawPopovers(const SlateStore::Note* note);
    void showMoveMenu();
    // The sidebar slides in and out over DS::Motion::smooth on the model's clock.
    void slideSidebar(bool open);
    void slideFrame();
    void placeSidebar();
    double seconds() const;
    // Widgets made for one state go once the event that is running has returned.
    static void discard(QWidget* widget);

    SlateViewModel& model_;
    const Appearance& appearance_;
    SlateNoteBodyFactory bodyFactory_;

    // Header.
    SlateButton* sidebarToggle_ = nullptr;
    InkLabel* hint_ = nullptr;
    SlateButton* clearCaptured_ = nullptr;
    SlateButton* newNote_ = nullptr;
    // Sidebar.
    QWidget* sidebarClip_ = nullptr;
    QWidget* sidebar_ = nullptr;
    QWidget* splitHandle_ = nullptr;
    int sidebarWidth_ = sidebarWidth;
    std::unique_ptr<FrameTimer> slideFrames_; // made at the first draw
    double slideShown_ = 0; // how much of the sidebar shows, 0 to 1
    double slideFrom_ = 0;
    double slideTo_ = 0;
    double slideStart_ = 0;
    InkField* search_ = nullptr;
    FlowLayout* chipRow_ = nullptr;
    std::vector<QWidget*> chips_;
    QWidget* collectionField_ = nullptr;
    std::optional<FadingVisibility> collectionFade_;
    InkField* collectionName_ = nullptr;
    SlateButton* collectionCommit_ = nullptr;
    QStackedWidget* content_ = nullptr;
    InkLabel* emptyLibraryText_ = nullptr;
    InkLabel* emptyScope_ = nullptr;
    QWidget* rowsHolder_ = nullptr;
    QVBoxLayout* rows_ = nullptr;
    std::vector<QWidget*> rowWidgets_;
    // Detail.
    QStackedWidget* detail_ = nullptr;
    InkField* title_ = nullptr;
    SlateButton* moveMenu_ = nullptr;
    SlateButton* archive_ = nullptr;
    SlateButton* pin_ = nullptr;
    SlateButton* delete_ = nullptr;
    InkLabel* timestamp_ = nullptr;
    QVBoxLayout* bodySlot_ = nullptr;
    QPointer<QWidget> body_;
    std::optional<Uuid> bodyNote_;
    SlateButton* copy_ = nullptr;
    SlateButton* insert_ = nullptr;
    SlateButton* refineButton_ = nullptr;
    SlateButton* history_ = nullptr;
    std::optional<Uuid> shown_; // the note the pane shows
    // Popovers, while open.
    QPointer<VersionsPopoverView> versions_;
    QPointer<RefinePopoverView> refine_;
    bool drawing_ = false;
    bool collectionFieldOpen_ = false;
};

} // namespace scrivet
