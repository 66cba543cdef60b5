#pragma once
// The "Transforms" section drawn from a `TransformsSection`: the explanation, the rows (name over the
// prompt's first two lines, "Edit transform" pencil, trash), or "No custom transforms yet.", the add
// row with the limit text, and the failure line; and `TransformEditSheetView`, the sheet as a window
// modal over the section's window (title, name field, the prompt editor with its counter, Cancel and
// Save or the busy mark, Ctrl+Return saving). `makeTransformsSection` makes the section over the
// page's transform actions: it asks for a fresh list as it is made (the page makes it at each show),
// redraws when the list changes, and lets go of its observer when it goes.
//
// Thread safety: main thread only.

#include "ScrivetMac/Dashboard/Pages/Settings/SettingsTransforms.hpp"

#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAbstractButton;
class QPlainTextEdit;
class QVBoxLayout;

namespace scrivet {

class Appearance;
class BusyMark;
class InkLabel;
class InkTextField;
class NoticeLine;

class TransformEditSheetView final : public QWidget {
public:
    struct Acts {
        std::function<void(const std::string&)> nameChanged;
        std::function<void(const std::string&)> promptChanged;
        std::function<void()> save;
        std::function<void()> cancel;
    };
    TransformEditSheetView(const Appearance& appearance, Acts acts, QWidget* parent);
    void setSheet(const TransformEditSheet& sheet);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const Appearance& appearance_;
    Acts acts_;
    InkLabel* title_;
    InkTextField* name_;
    QPlainTextEdit* prompt_;
    InkLabel* counter_;
    QAbstractButton* save_;
    BusyMark* busy_;
};

class TransformsSectionView final : public QWidget {
public:
    struct Acts {
        std::function<void()> add;
        std::function<void(const CustomTransform&)> edit;
        std::function<void(const CustomTransform&)> remove;
        TransformEditSheetView::Acts sheet;
    };
    TransformsSectionView(const Appearance& appearance, Acts acts, QWidget* parent);
    void setSection(const TransformsSection& section);
    // The open sheet's window; none while no sheet is open.
    TransformEditSheetView* sheet() const;

private:
    const Appearance& appearance_;
    Acts acts_;
    QVBoxLayout* rows_;
    std::vector<QWidget*> rowWidgets_;
    std::vector<CustomTransform> shown_;
    InkLabel* empty_;
    QAbstractButton* add_;
    InkLabel* limit_;
    NoticeLine* error_;
    TransformEditSheetView* sheet_;
};

// The section over `actions`, as described above.
QWidget* makeTransformsSection(const Appearance& appearance, TransformActions& actions, QWidget* parent);

} // namespace scrivet
