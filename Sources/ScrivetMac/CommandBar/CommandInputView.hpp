#pragma once
// The instruction card's widget (468 wide with its margin): the header with the close button, the
// instruction field (1 to 4 lines, Return submits, disabled while dictating) with its placeholder and
// the dictate toggle, and the row of the status slot, Cancel and Generate. It writes every edit into the
// model (which caps it and hides the hint) and calls one of three callbacks; no key but Return is bound.
// The card is dark glass with white text whatever the desktop's scheme, and has nothing that moves, so
// it reads no appearance. The panel that shows it takes the keys; its size follows the field's lines.
// The view sets the model's `onChange` and `onFocus` while it lives.
//
// Main thread only; a QApplication must exist. The model outlives the view.

#include "ScrivetMac/CommandBar/CommandInputModel.hpp"

#include <QtWidgets/QWidget>

#include <functional>

class QPlainTextEdit;

namespace scrivet {

class CommandInputView final : public QWidget {
public:
    static constexpr int viewWidth = 468;
    static constexpr int maxLines = 4;

    CommandInputView(CommandInputModel& model, CommandInputActions actions, QWidget* parent = nullptr);
    ~CommandInputView() override;

    // The panel changes what the callbacks forward to at each opening.
    void setActions(CommandInputActions actions) { actions_ = std::move(actions); }
    QPlainTextEdit& field() { return *field_; }

    // Where the clickable pieces stand, for the panel's hover and the tests.
    QRectF closeRect() const;
    QRectF micRect() const;
    QRectF cancelRect() const;
    QRectF generateRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void modelChanged();
    void fieldEdited();
    void relayout();
    double fieldHeight() const;
    QRectF fieldRow() const;
    QRectF buttonRow() const;

    CommandInputModel& model_;
    CommandInputActions actions_;
    QPlainTextEdit* field_ = nullptr;
    bool writingBack_ = false;
};

} // namespace scrivet
