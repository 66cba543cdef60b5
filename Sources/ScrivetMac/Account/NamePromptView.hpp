#pragma once
// The first-run name prompt as a Qt widget over `NamePromptViewModel`: the product mark beside the
// title and the line under it, the name field on a rounded ink05 plate with an ink10 outline, and the
// row of "Skip" and "Continue", in one column 420 points wide. Return in the field, the Continue button
// and Ctrl+Return anywhere in the view submit (each key press once); Continue is disabled while the
// name is blank. Object names for tests and accessibility: "name", "skip", "continue". Every colour
// resolves from the Appearance seam when its piece paints.
//
// `QtNamePromptWindow` is the prompt's window: the view titled "Velmora", closable, neither resizable
// nor minimizable; the close button reports `onClose` unless the owner closed it.
//
// Thread safety: main thread only.

#include "ScrivetMac/Account/AccountNamePrompt.hpp"
#include "ScrivetMac/Account/NamePromptViewModel.hpp"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>

class QAbstractButton;
class QLineEdit;

namespace scrivet {

class Appearance;

class NamePromptView final : public QWidget {
public:
    static constexpr int viewWidth = 420;
    static constexpr int padding = 20;
    static constexpr int spacing = 12;
    static constexpr double markSize = 36;
    static constexpr double fieldCornerRadius = 10;

    NamePromptView(std::function<void(const std::string& name)> onSubmit, std::function<void()> onSkip,
                   const Appearance& appearance, QWidget* parent = nullptr);

    const NamePromptViewModel& model() const { return model_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    void render();

    const Appearance& appearance_;
    NamePromptViewModel model_;
    QWidget* mark_ = nullptr;
    QWidget* plate_ = nullptr;
    QLineEdit* name_ = nullptr;
    QAbstractButton* continue_ = nullptr;
};

class QtNamePromptWindow final : public NamePromptWindow {
public:
    QtNamePromptWindow(NamePromptActions actions, const Appearance& appearance);
    // Closes the window (link cut first) and releases it once control is back in the event loop, since
    // the owner may drop the window from inside one of its own actions.
    ~QtNamePromptWindow() override;

    void present() override;
    void close() override;
    // Absent once released.
    NamePromptView* view() const { return view_; }

private:
    class CloseWatch;
    QPointer<NamePromptView> view_;
    CloseWatch* watch_ = nullptr;
};

// Makes Qt prompt windows drawn in `appearance` (which outlives them).
NamePromptWindowFactory qtNamePromptWindows(const Appearance& appearance);

} // namespace scrivet
