#pragma once
// The fix-suggestion card drawn from a `DictionarySuggestionsCard`: a plate of ink05 outlined in ink10,
// the header, and the rows in a list at most 170 points tall that scrolls only when the rows need more.
// Each button press reports the row's id and its answer. The rows are made again at each update.
//
// Thread safety: main thread only.

#include "ScrivetMac/Dashboard/Pages/Dictionary/DictionarySuggestionsCard.hpp"

#include <QtWidgets/QWidget>

#include <functional>
#include <string>

class QScrollArea;
class QVBoxLayout;

namespace scrivet {

class Appearance;

class DictionarySuggestionsCardView final : public QWidget {
public:
    using Answer = std::function<void(const std::string& id, DictionaryFixAnswer answer)>;

    DictionarySuggestionsCardView(const Appearance& appearance, Answer onAnswer, QWidget* parent);
    void setCard(const DictionarySuggestionsCard& card);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* makeRow(const FixSuggestionRow& row, const DictionarySuggestionsCard& card);
    // Sizes the list to its rows.
    void fit();

    const Appearance& appearance_;
    Answer onAnswer_;
    QScrollArea* scroll_;
    QWidget* list_;
    QVBoxLayout* rows_;
    std::vector<FixSuggestionRow> shown_;
    std::optional<std::string> busy_;
};

} // namespace scrivet
