#pragma once
// The history page's widgets: the toolbar (search, clear, refresh, "Clear all"), the clear-all
// question, and one of three contents: "No dictations yet", the search's no-results line, or the list.
// The list makes row widgets only for the rows in sight, and reuses them, so a page of
// thousands of takes draws its first frame at once; rows not yet measured count with an estimated
// height. Colours resolve from the Appearance at each paint. Only widget sources include this header.
//
// Thread safety: main thread only.

#include "ScrivetMac/Dashboard/Pages/History/HistoryPage.hpp"
#include "ScrivetMac/Dashboard/Pages/History/HistoryRow.hpp"

#include <QtWidgets/QAbstractScrollArea>
#include <QtWidgets/QWidget>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class QLabel;

namespace scrivet {

class Appearance;
class HistoryButton;
class HistoryListView;
class InkField;
class InkLabel;

// Where the list reads its rows: their number, each one's identity, look and model (for the acts).
class HistoryRowSource {
public:
    virtual ~HistoryRowSource() = default;
    virtual std::size_t rowCount() const = 0;
    virtual Uuid rowID(std::size_t index) const = 0;
    virtual HistoryRowLook rowLook(std::size_t index) = 0;
    virtual HistoryRow& row(std::size_t index) = 0;
};

class HistoryPageView final : public QWidget {
public:
    // The user's acts on the page itself; a row's acts go to its HistoryRow.
    struct Acts {
        std::function<void(const std::string& search)> searchChanged;
        std::function<void()> refresh;
        std::function<void()> askClearAll;
        std::function<void()> confirmClearAll;
        std::function<void()> cancelClearAll;
    };

    // Named "page.history".
    HistoryPageView(const Appearance& appearance, Acts acts, QWidget* parent);

    // The page as the model says, with `history` rows in the store and the list's rows from `source`.
    void display(const HistoryPageModel& model, std::size_t historyCount, HistoryRowSource& source);
    // The rows in sight draw again (the player moved, a row's state changed).
    void refreshRows();

    HistoryListView& list() const { return *list_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const Appearance& appearance_;
    Acts acts_;
    QWidget* toolbar_ = nullptr;
    QWidget* divider_ = nullptr;
    InkField* search_ = nullptr;
    HistoryButton* clearSearch_ = nullptr;
    HistoryButton* refresh_ = nullptr;
    QWidget* question_ = nullptr;
    QWidget* empty_ = nullptr;
    QWidget* noResults_ = nullptr;
    InkLabel* noResultsText_ = nullptr;
    HistoryListView* list_ = nullptr;
};

class HistoryRowView;

// The rows of the list, made while in sight and reused.
class HistoryListView final : public QAbstractScrollArea {
public:
    static constexpr int estimatedRowHeight = 64;

    HistoryListView(const Appearance& appearance, QWidget* parent);

    // A new list of rows (the identities may have changed): heights measured before are kept by identity.
    void setSource(HistoryRowSource* source);
    // The rows in sight draw again.
    void refreshRows();
    // The row widgets made so far (those in sight and kept for reuse).
    std::size_t madeRows() const { return pool_.size(); }
    // The widget showing `id`, when it is in sight.
    HistoryRowView* rowView(const Uuid& id) const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* event) override;

private:
    void relayout();
    int heightOf(std::size_t index) const;

    const Appearance& appearance_;
    HistoryRowSource* source_ = nullptr;
    std::map<Uuid, int> measured_; // heights of rows drawn at the current width
    int measuredWidth_ = -1;
    std::vector<HistoryRowView*> pool_;
    bool laying_ = false;
};

// One row's widgets, redrawn from its look.
class HistoryRowView final : public QWidget {
public:
    HistoryRowView(const Appearance& appearance, QWidget* parent);
    ~HistoryRowView() override;

    void display(const HistoryRowLook& look, HistoryRow& row);
    const Uuid& shownID() const { return id_; }

protected:
    // A hairline under the row.
    void paintEvent(QPaintEvent* event) override;

private:
    struct Parts; // the child widgets (HistoryPageView.cpp)
    const Appearance& appearance_;
    Uuid id_;
    HistoryRow* row_ = nullptr;
    std::unique_ptr<Parts> parts_;
};

} // namespace scrivet
