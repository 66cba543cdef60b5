#pragma once
// The remembered facts drawn from a `MemoryFactsSection`: the header, the explanation, the empty text
// or the groups (upper-case titles, one line per fact: the wording, "spelling unconfirmed", the status
// glyph, Confirm, the pencil and the trash or "Delete?"), a fact's editor in its row's place (the ink
// field, its hint, Cancel and Save), and the add area (the "Add a fact…" field, Add, the hint and the
// line an add that was not plainly stored leaves). The rows are built again only when what they show
// changes, never while a draft is typed, so a field keeps its focus and caret.
//
// `makeMemoryFactsSection` makes it for the settings page over the store's facts and the page's fact
// actions; its subscription ends with the widget.
//
// Thread safety: main thread only.

#include "ScrivetMac/Dashboard/Pages/Settings/MemoryFactsSection.hpp"

#include <QtWidgets/QWidget>

#include <functional>
#include <string>
#include <vector>

class QAbstractButton;
class QVBoxLayout;

namespace scrivet {

class Appearance;
class InkLabel;
class InkTextField;
class NoticeLine;
struct DashboardPageInputs;

class MemoryFactsSectionView final : public QWidget {
public:
    struct Acts {
        std::function<void(const std::string& id)> openEditor;
        std::function<void()> closeEditor;
        std::function<void(const std::string&)> editDraftChanged;
        std::function<void(const std::string& id)> commitEdit;
        std::function<void(const std::string& id)> confirm;
        std::function<void(const std::string& id)> askDelete;
        std::function<void(const std::string& id)> remove;
        std::function<void(const std::string&)> addDraftChanged;
        std::function<void()> add;
    };
    MemoryFactsSectionView(const Appearance& appearance, Acts acts, QWidget* parent);
    void setSection(const MemoryFactsSection& section);

private:
    void rebuild(const MemoryFactsSection& section);
    QWidget* factRow(const FactRowLook& row);
    QWidget* editor(const FactRowLook& row, const MemoryFactsSection& section);

    const Appearance& appearance_;
    Acts acts_;
    InkLabel* empty_;
    QVBoxLayout* groups_;
    std::vector<QWidget*> built_;
    std::vector<FactGroupLook> shown_;
    bool shownOnce_ = false;
    InkTextField* editorField_ = nullptr;
    QAbstractButton* editorSave_ = nullptr;
    InkTextField* addField_;
    QAbstractButton* add_;
    NoticeLine* addNote_;
};

QWidget* makeMemoryFactsSection(const DashboardPageInputs& inputs, FactActions& actions, QWidget* parent);

} // namespace scrivet
