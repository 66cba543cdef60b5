#pragma once
// The widgets of the Slate's two footer popovers: the versions list (320 × 280, scrolling, newest
// first, Restore on the versions whose text differs from the note's) and the refine card (340 wide:
// preset chips, a free instruction with Apply, the status line). Each is a popup window that tells its
// owner when it closes. Only widget sources include this header.
//
// Thread safety: main thread only.

#include "ScrivetMac/Slate/SlatePopovers.hpp"

#include <QtWidgets/QWidget>

#include <functional>
#include <vector>

class QVBoxLayout;

namespace scrivet {

class Appearance;
class InkField;
class InkLabel;
class SlateButton;

class VersionsPopoverView final : public QWidget {
public:
    static constexpr int width = 320;
    static constexpr int height = 280;

    VersionsPopoverView(const Appearance& appearance, std::function<void(const Uuid& versionID)> onRestore,
                        std::function<void()> onClosed, QWidget* parent);
    void setRows(std::vector<SlateVersionRow> rows);
    const std::vector<SlateVersionRow>& rows() const { return rows_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    const Appearance& appearance_;
    std::function<void(const Uuid&)> onRestore_;
    std::function<void()> onClosed_;
    std::vector<SlateVersionRow> rows_;
    QVBoxLayout* list_ = nullptr;
    std::vector<QWidget*> rowWidgets_;
};

class RefinePopoverView final : public QWidget {
public:
    static constexpr int width = 340;

    // `state` is the page's and outlives the view.
    RefinePopoverView(const SlateViewState& state, const Appearance& appearance,
                      std::function<void(const std::string& instruction)> onRun, std::function<void()> onClosed,
                      QWidget* parent);
    // Follows the run's state: the chips and Apply, the status line.
    void refresh();
    RefinePopover& model() { return model_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    const SlateViewState& state_;
    const Appearance& appearance_;
    RefinePopover model_;
    std::function<void()> onClosed_;
    std::vector<SlateButton*> chips_;
    InkField* field_ = nullptr;
    SlateButton* apply_ = nullptr;
    InkLabel* status_ = nullptr;
};

} // namespace scrivet
