#pragma once
// The vocabulary page's view: one scrolling column of the section's blocks drawn from its state
// (VocabularySection.hpp), the reward pill floating over the column's top, the points explained in a
// popup under the progress header, and the removal question as a message box. The view keeps only
// what the cards keep for themselves: each listed cluster's picks and each listed review group's
// revealed answer. A redraw makes anew only the blocks whose inputs changed. The cards of the long
// lists (review cards, phrase cells, suggestion cards) are made as they come into sight, and the rest
// a few at a time once the frame is drawn, in the page's order; until then each counts with its
// expected height. Colours resolve from the Appearance at each paint. Only widget sources include
// this header.
//
// Thread safety: main thread only.

#include "ScrivetMac/Dashboard/Pages/Vocabulary/VocabularyCards.hpp"
#include "ScrivetMac/Dashboard/Pages/Vocabulary/VocabularySection.hpp"

#include "ScrivetCore/Support/Date.hpp"

#include <QtCore/QPointer>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QWidget>

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QScrollArea;
class QVBoxLayout;

namespace scrivet {

class Appearance;

class VocabularyPageView final : public QWidget {
public:
    // The user's acts; each runs from the view's own event and may redraw the view.
    struct Acts {
        std::function<void(const VocabularyFlags&)> setFlags;
        std::function<void(const InsightCluster&, const std::vector<std::string>&)> commit;
        std::function<void(const InsightCluster&)> dismiss;
        std::function<void(const ReviewGroup&)> markReviewed;
        std::function<void(const VocabItem&)> requestRemoval;
        std::function<void(bool remove)> answerRemoval;
    };

    VocabularyPageView(const Appearance& appearance, Acts acts, QWidget* parent);
    ~VocabularyPageView() override;

    // Draws the section as of `now` (the streak's week floor).
    void setSection(const VocabularySection& section, Date now);

    // The points popup, while it shows.
    QWidget* pointsPopover() const { return popover_; }
    // The removal question, while it shows.
    QMessageBox* removalQuestion() const { return question_; }

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class LazyCard;
    // A card not made yet: a LazyCard, or the cell `index` of a grid.
    struct Waiting {
        QPointer<QWidget> holder;
        std::size_t index = 0;
    };

    void rebuild();
    // The top of the waiting card in the column.
    int top(const Waiting& waiting) const;
    // Makes the waiting card; answers its cost.
    int make(const Waiting& waiting);
    // Makes the waiting cards down to the bottom of the column's part from `top`, and keeps `top`.
    void makeCardsInSight(int top);
    // Makes a few more waiting cards, then asks for the next few.
    void makeCardsLater();
    void post(int type, bool& posted, int priority);
    // The block's inputs are those it was last drawn from.
    bool unchanged(VocabularyBlock block) const;
    QWidget* build(VocabularyBlock block);
    void placePill();
    void showPoints(QWidget* anchor);
    void askRemoval(const VocabItem& item);

    QWidget* header();
    QWidget* guideCard();
    QWidget* growthMirror();
    QWidget* progressCard();
    QWidget* reviewQueue(const std::vector<ReviewGroup>& groups);
    // `revealing`: revealed by the click that rebuilt it, so its answer fades in.
    QWidget* reviewCard(const ReviewGroup& group, bool revealed, bool revealing, QWidget* parent);
    QWidget* vocabularyList();
    QWidget* vocabGroup(const char* name, const std::string& title, const std::vector<VocabItem>& items, bool adopted,
                        bool VocabularyFlags::* flag);
    // A collapsed block's content leaves fading out: the pieces of the block it replaces, `was`, move
    // into `block` below its heading and are deleted once faded.
    void collapsing(QWidget* was, QWidget& block, QVBoxLayout& stack);
    // The cards of `was` (the block `block` replaces) no longer listed move into `block` at their place
    // and leave fading.
    static void cardsLeaving(QWidget* was, QWidget& block, QVBoxLayout& stack);
    // The chevron's angle in the heading of `was`, the block a new one replaces.
    static std::optional<double> chevronOf(QWidget* was);
    QWidget* phraseCell(const PhraseGroup& group, bool adopted, QWidget* parent);
    QWidget* digest(const InsightSet& set);
    QWidget* clusterCard(const ClusterCardView& view, QWidget* parent);
    QWidget* emptyCard(const char* name, const std::string& title, const std::string& body);
    QWidget* loadingCard();

    const Appearance& appearance_;
    Acts acts_;
    VocabularySection section_;
    Date now_;
    std::map<std::string, std::vector<std::string>> picks_; // per listed cluster id
    std::set<std::string> revealed_;                         // listed review groups' ids
    // What the shown blocks were drawn from.
    struct Drawn {
        VocabularySection section;
        std::map<std::string, std::vector<std::string>> picks;
        std::set<std::string> revealed;
        std::string weekFloor;
        std::set<VocabularyBlock> blocks;
    };
    std::optional<Drawn> drawn_;
    std::map<VocabularyBlock, QPointer<QWidget>> blocks_;
    std::vector<std::pair<VocabularyBlock, QPointer<QWidget>>> leaving_; // blocks fading out in their place
    std::vector<Waiting> waiting_; // the cards not made yet, in the page's order
    bool inSightPosted_ = false;
    bool laterPosted_ = false;
    QScrollArea* scroll_ = nullptr;
    QWidget* content_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    QPointer<QWidget> pill_;
    QPointer<QWidget> popover_;
    QPointer<QMessageBox> question_;
};

} // namespace scrivet
