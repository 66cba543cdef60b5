#pragma once
// The term edit sheet drawn from a `TermEditSheet`: the title, the spelling and "Sounds like" fields,
// the common-word warning, the delete area (one button, or the question with "Delete" and "Keep"),
// "Cancel", and "Save" (also Ctrl+Return, disabled while the spelling is blank), then the save failure.
// 440 points wide, padding 20. It reports the user's acts; the page changes the sheet and redraws.
//
// Thread safety: main thread only.

#include "ScrivetMac/Dashboard/Pages/Dictionary/TermEditSheet.hpp"

#include <QtWidgets/QWidget>

#include <functional>
#include <string>

class QAbstractButton;

namespace scrivet {

class Appearance;
class InkTextField;
class NoticeLine;
class InkLabel;

class TermEditSheetView final : public QWidget {
public:
    struct Acts {
        std::function<void(const std::string&)> canonicalChanged;
        std::function<void(const std::string&)> variantsChanged;
        std::function<void()> save;
        std::function<void()> cancel;
        std::function<void()> askDelete;    // "Delete term"
        std::function<void()> keep;         // "Keep"
        std::function<void()> confirmDelete; // "Delete"
    };

    TermEditSheetView(const Appearance& appearance, Acts acts, QWidget* parent);
    void setSheet(const TermEditSheet& sheet);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const Appearance& appearance_;
    Acts acts_;
    InkTextField* canonical_;
    InkTextField* variants_;
    NoticeLine* warning_;
    QAbstractButton* deleteTerm_;
    InkLabel* question_;
    QAbstractButton* confirm_;
    QAbstractButton* keep_;
    QAbstractButton* save_;
    NoticeLine* error_;
};

} // namespace scrivet
