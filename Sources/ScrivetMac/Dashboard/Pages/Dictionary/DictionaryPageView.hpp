#pragma once
// The dictionary page drawn from a `DictionaryPageLook`: the fix-suggestion card, the add form in ink
// wells with "Add" (also Ctrl+Return while the form has the focus), the common-word warning, then
// "No terms yet", or the search row with its sort picker over the term list or the placeholder of a
// search without results; the edit sheet over everything while one is open. It reports the user's
// acts; the page changes the model and redraws.
//
// The term list paints only the rows in sight, so ten thousand terms cost no widgets: each row shows
// the spelling, the variants after a waveform, the provenance badge, the pencil ("Edit term") and
// the trash; a double click on a row edits it, and the highlighted term's row has a border.
//
// Thread safety: main thread only.

#include "ScrivetMac/Dashboard/Pages/Dictionary/DictionaryPage.hpp"
#include "ScrivetMac/Dashboard/Pages/Dictionary/TermEditSheetView.hpp"
#include "ScrivetMac/DesignSystem/DS.hpp"
#include "ScrivetMac/Widgets/InkWell.hpp"

#include <QtWidgets/QAbstractScrollArea>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QBoxLayout;
class QLabel;
class QAbstractButton;
class QMenu;

namespace scrivet {

class Appearance;
class DictionarySuggestionsCardView;
class InkLabel;
class InkTextField;
class NoticeLine;

class DictionaryListView final : public QAbstractScrollArea {
public:
    enum class Part { row, pencil, trash };

    DictionaryListView(const Appearance& appearance, QWidget* parent);

    std::function<void(std::size_t position)> onEdit;   // a position in `visible`
    std::function<void(std::size_t position)> onDelete;

    void setRows(std::shared_ptr<const std::vector<DictionaryEntry>> entries, std::vector<std::size_t> visible,
                 std::optional<std::string> highlightTerm);
    // Scrolls only as far as needed to show the row whole.
    void scrollToRow(std::size_t position);
    std::size_t rowCount() const { return visible_.size(); }
    // The row's area and a part's area in the viewport's coordinates.
    QRect rowRect(std::size_t position) const;
    QRect partRect(std::size_t position, Part part) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    struct Hit {
        std::size_t position;
        Part part;
    };
    std::optional<Hit> hitAt(const QPoint& point) const;
    const DictionaryEntry& entryAt(std::size_t position) const { return (*entries_)[visible_[position]]; }
    void layoutRows();

    const Appearance& appearance_;
    std::shared_ptr<const std::vector<DictionaryEntry>> entries_;
    std::vector<std::size_t> visible_;
    std::optional<std::string> highlightTerm_;
    std::vector<int> tops_; // each row's top, and the list's height last
    std::optional<Hit> hovered_;
};

class DictionaryPageView final : public QWidget {
public:
    struct Acts {
        std::function<void(const std::string&)> newTermChanged;
        std::function<void(const std::string&)> newVariantsChanged;
        std::function<void()> add;
        std::function<void(const std::string&)> searchChanged;
        std::function<void(DictionarySort)> sortChosen;
        std::function<void(std::size_t position)> edit;
        std::function<void(std::size_t position)> remove;
        std::function<void(const std::string& id, DictionaryFixAnswer answer)> answer;
        TermEditSheetView::Acts sheet;
    };

    DictionaryPageView(const Appearance& appearance, Acts acts, QWidget* parent);
    void setLook(const DictionaryPageLook& look);
    DictionaryListView& list() { return *list_; }
    // Whether the term list shows (not the empty state nor the placeholder of a search without results).
    bool listShown() const;
    // The sort picker's menu: the three orders, the current one ticked.
    std::unique_ptr<QMenu> sortMenu();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void chooseSort();
    void placeSheet();

    const Appearance& appearance_;
    Acts acts_;
    DictionarySuggestionsCardView* card_;
    QWidget* cardFrame_;
    InkTextField* newTerm_;
    InkTextField* newVariants_;
    NoticeLine* warning_;
    QWidget* emptyState_;
    QWidget* searchArea_;
    InkTextField* search_;
    QAbstractButton* clearSearch_;
    QAbstractButton* sortPicker_;
    QWidget* noMatch_;
    InkLabel* noMatchTitle_;
    DictionaryListView* list_;
    QWidget* sheetLayer_;
    TermEditSheetView* sheet_;
    DictionarySort sort_ = DictionarySort::newest;
};

} // namespace scrivet
