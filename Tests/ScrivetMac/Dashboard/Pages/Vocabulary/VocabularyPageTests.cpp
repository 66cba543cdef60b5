// The vocabulary page shown offscreen over a real store and user defaults, with vocabulary actions the
// test answers: the refresh asked at each show, the blocks following the store, the guide and the
// groups kept closed across a relaunch, a cluster's picks committed through the real buttons with the
// reward pill on the manual clock, a review revealed and done, a word removed after its question; and
// the page's reference renderings in both schemes.

#include "ScrivetMac/Dashboard/Pages/PagesWorld.hpp"
#include "ScrivetMac/Dashboard/Pages/Vocabulary/VocabularyFakes.hpp"
#include "ScrivetMac/Dashboard/Pages/Vocabulary/VocabularyPage.hpp"
#include "ScrivetMac/Dashboard/Pages/Vocabulary/VocabularyPageView.hpp"
#include "ScrivetMac/Widgets/ViewTesting.hpp"
#include "ScrivetMac/DesignSystem/MotionValue.hpp"

#include "Support/WidgetSnapshots.hpp"

#include <QtCore/QCoreApplication>
#include <QtGui/QEnterEvent>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace scrivet {
namespace {

using namespace std::chrono_literals;

// The world is a base class, so its store, clock, notifications and router exist before the
// members below are initialised, and the page can be built from inputs(router) in its own
// initialiser.
class VocabularyPageTest : public ::testing::Test, protected PagesWorld {
protected:
    VocabularyPageTest() {
        // Counts the refresh requests the page posts and checks each time that they carry no user
        // info, in whichever test they occur.
        notifications.addObserver(AppNotification::scrivetInsightsRefreshRequested,
                                  NotificationCenter::Observer([this](const NotificationCenter::UserInfo& info) {
                                      ++refreshes;
                                      EXPECT_TRUE(info.empty());
                                  }));
        host.resize(760, 1400);
        // A Wednesday: the week floor is the Monday before last.
        clock.setDate(Date(std::chrono::sys_days(std::chrono::year(2026) / 12 / 16)) + 10h);
    }

    // Shows the page in the host and lets its posted work finish. Tests that need the state of the
    // very first frame call showPage() directly, since settling here would already have gone past
    // it.
    VocabularyPageView& show() {
        auto& view = showPage<VocabularyPageView>(*page, host);
        settle();
        return view;
    }
    // Delivers posted events without running an event loop. Handling one event can lead to more
    // posted work, and long lists are filled a few cards per turn, so one round would not be
    // enough in general.
    static void settle() {
        for (int round = 0; round < 3; ++round) QCoreApplication::sendPostedEvents();
    }
    // The order matters: due work runs after the clock has moved, and the views it changes post
    // events of their own, which have to be delivered before the test looks.
    void advance(Duration by) {
        clock.advance(by);
        mainQueue->runUntilIdle();
        settle();
    }
    // Looks for widgets by object name and keeps those that would be visible if the host were
    // shown, so the host itself can stay hidden. The result follows the object tree, and it is
    // this order that the indices given to click() count in.
    std::vector<QWidget*> all(const char* name) {
        std::vector<QWidget*> out;
        for (auto* found : host.findChildren<QWidget*>(QString::fromLatin1(name)))
            if (found->isVisibleTo(&host)) out.push_back(found);
        return out;
    }
    QWidget* one(const char* name) {
        const auto found = all(name);
        return found.empty() ? nullptr : found.front();
    }
    bool shows(const char* name) { return one(name) != nullptr; }
    // The cast gives null both for a missing widget and for one that is no label, so either case
    // reads "(hidden)" and fails a text comparison with a clear message.
    std::string label(const char* name) {
        auto* found = dynamic_cast<QLabel*>(one(name));
        return found ? found->text().toStdString() : "(hidden)";
    }
    // The index counts visible widgets of that name, so it can mean another widget once a card has
    // gone. The name must belong to a button, as the cast is unchecked. A failed assertion here
    // leaves this helper and not the test that called it.
    void click(const char* name, std::size_t index = 0) {
        const auto found = all(name);
        ASSERT_LT(index, found.size()) << name;
        static_cast<QAbstractButton*>(found[index])->click();
        settle();
    }
    // The names of the page's blocks, top to bottom.
    std::vector<std::string> blocks() {
        // Lists the visible direct children of the widget that holds the header. They are sorted
        // by their place because the order of children is the order of creation, not of the
        // layout. The sort finds them again by name, so block names must be unique, and the page
        // must have been shown before.
        std::vector<std::string> out;
        auto* content = host.findChild<QWidget*>(QStringLiteral("vocabularyHeader"))->parentWidget();
        for (auto* child : content->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (child->isVisibleTo(&host)) out.push_back(child->objectName().toStdString());
        std::sort(out.begin(), out.end(), [&](const std::string& a, const std::string& b) {
            return content->findChild<QWidget*>(qText(a))->y() < content->findChild<QWidget*>(qText(b))->y();
        });
        return out;
    }

    void seed() {
        // A general cluster with three options, a sentence with the weak word twice, one with a
        // span and one that no option changes. Beside it stand an anchored cluster with one
        // sentence for each option and a third without suggestions, which must not appear.
        auto weak = insightCluster("c1", "good", {"apt", "fitting", "sound"},
                                   {{"That was a good plan, really good.", std::nullopt, std::nullopt},
                                    {"A good call from Zoë.", "good call", std::nullopt},
                                    {"Nothing to change here.", std::nullopt, std::nullopt}},
                                   12);
        weak.rationale = "\u201CGood\u201D says little; these name what was good about it.";
        auto anchored = insightCluster("c2", "nice", {"vivid", "pleasant"},
                                       {{"The view over Łódź was nice.", "nice", std::nullopt},
                                        {"A nice chat.", "nice", "A warm chat."}},
                                       1);
        anchored.claimScope = "example_only";
        anchored.levels = {"elevated", "everyday"};
        store->insights.set(InsightSet{{weak, anchored, insightCluster("c3", "thing", {})}, "2026-12-14T08:00:00Z", {}, {}});
        // Three committed words make two cells, because "really nice" and " Really nice" are one
        // phrase. One adopted word makes a third cell in its own group, and the retired word
        // belongs nowhere. That gives "3 more on the way" and an adopted count of 1.
        store->vocabulary.set({vocabItem("vivid", "really nice", VocabStatus::committed, "2026-12-03T09:00:00Z"),
                               vocabItem("striking", " Really nice"),
                               vocabItem("lucid", std::nullopt, VocabStatus::committed, "2026-11-02T09:00:00Z"),
                               vocabItem("Über", "super", VocabStatus::adopted, "2026-11-01T00:00:00Z", "2026-12-10T00:00:00Z"),
                               vocabItem("gone", "x", VocabStatus::retired)});
        store->vocabProgress.set(VocabProgress{45, 3, 5, "2026-12-07"});
        // The weak words "good" and "Good" join the first two reviews. Only apt has a usable
        // sentence and span, so that card shows the cloze, while crisp has no span and gets the
        // legacy card.
        store->dueReviews.set({dueReview("apt", "good", "It was a good fit for the team.", "good", 1),
                               dueReview("fitting", "Good", "  "), dueReview("crisp", std::nullopt, "Clear words.")});
    }

    FakeVocabularyActions vocabulary;
    std::unique_ptr<DashboardPage> page = makeVocabularyPage(inputs(router), vocabulary);
    QWidget host;
    int refreshes = 0;
};

TEST_F(VocabularyPageTest, EachShowAsksForFreshInsightsAndTheLoadingCardWaitsForThem) {
    // The store holds nothing yet, so this first show covers the empty state of each block: no
    // count pill, a note that nothing is committed and the hint about first points.
    show();
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(blocks(), (std::vector<std::string>{"vocabularyHeader", "guideCard", "growthMirror", "progressHeader",
                                                  "vocabularyList", "loading"}));
    EXPECT_EQ(label("growthSubtitle"), "Pick a word, practice it, and watch this grow as it becomes part of how you write.");
    EXPECT_TRUE(shows("nothingCommitted"));
    EXPECT_FALSE(shows("countPill"));
    EXPECT_EQ(label("streak"), "0");
    EXPECT_TRUE(shows("firstPointsHint"));

    store->insights.set(InsightSet{{insightCluster("c1", "good", {"apt"})}, std::nullopt, {}, {}});
    settle();
    EXPECT_TRUE(shows("learning")) << "a set never generated says nothing yet, whatever it holds";
    // The set is now generated, but its one cluster has no suggestions. The form follows what can
    // be shown and not the number of clusters, so the page is caught up.
    store->insights.set(InsightSet{{insightCluster("c1", "good", {})}, "2026-12-14T08:00:00Z", {}, {}});
    settle();
    EXPECT_TRUE(shows("allCaughtUp"));
    EXPECT_FALSE(shows("suggestions"));

    page->hide();
    show();
    EXPECT_EQ(refreshes, 2) << "every showing asks again";
}

TEST_F(VocabularyPageTest, TheBlocksFollowTheStore) {
    seed();
    show();
    EXPECT_EQ(blocks(), (std::vector<std::string>{"vocabularyHeader", "guideCard", "growthMirror", "progressHeader",
                                                  "reviewQueue", "vocabularyList", "suggestions"}));
    EXPECT_EQ(label("adoptedCount"), "1");
    EXPECT_EQ(label("growthSubtitle"), "3 more on the way in your list below.");
    EXPECT_EQ(label("streak"), "3") << "last week's Monday still counts";
    EXPECT_EQ(label("points"), "45");
    EXPECT_FALSE(shows("firstPointsHint"));
    EXPECT_EQ(all("reviewCard").size(), 2u) << "Good and good make one card";
    EXPECT_EQ(all("clusterCard").size(), 2u) << "a cluster without suggestions never shows";
    EXPECT_EQ(all("phraseCell").size(), 2u) << "the adopted group starts closed";
    EXPECT_EQ(static_cast<QLabel*>(all("phraseCaption")[0])->text().toStdString(), "instead of \u201Creally nice\u201D");
    EXPECT_EQ(all("removeWord")[0]->toolTip().toStdString(),
              "Remove \u201Cvivid\u201D \u2014 drops off your list and won't be suggested again");

    // The store is changed while the page stays open, which checks that the blocks follow it
    // without a new show. On 16 December the oldest week that counts is that of the 7th, so 30
    // November sets the shown streak to 0 and leaves the best one at 5.
    store->dueReviews.set({});
    store->vocabProgress.set(VocabProgress{45, 3, 5, "2026-11-30"});
    settle();
    EXPECT_FALSE(shows("reviewQueue")) << "no group: the queue goes, heading included";
    EXPECT_EQ(label("streak"), "0") << "a whole week without a commit";
    EXPECT_EQ(label("best"), "5");
}

TEST_F(VocabularyPageTest, TheGuideAndTheGroupsKeepTheirStateAcrossARelaunch) {
    seed();
    show();
    click("hideGuide");
    EXPECT_FALSE(shows("guideCard"));
    // The button that brings the guide back is there only while the guide is away. The guide is
    // then hidden again, so the value saved at the end differs from the default.
    click("howItWorks");
    EXPECT_TRUE(shows("guideCard"));
    EXPECT_FALSE(shows("howItWorks"));
    click("hideGuide");
    click("reviewDisclosure");
    EXPECT_FALSE(shows("reviewCard"));
    EXPECT_FALSE(shows("reviewExplanation"));
    EXPECT_TRUE(shows("reviewDisclosure"));
    click("groupDisclosure", 1); // Adopted opens
    EXPECT_EQ(all("phraseCell").size(), 3u);

    // A second object reads the same file while the first is still alive, so each click must
    // already have reached the disk. The flags read: guide dismissed, review closed, third one
    // untouched at its default, adopted group open.
    UserDefaults relaunched(defaults.file());
    EXPECT_EQ(VocabularyFlags::read(relaunched), (VocabularyFlags{true, false, true, true}));
    page->hide();
    show();
    EXPECT_TRUE(shows("howItWorks"));
    EXPECT_FALSE(shows("reviewCard"));
    EXPECT_EQ(all("phraseCell").size(), 3u);
}

TEST_F(VocabularyPageTest, PicksAreCommittedThroughTheCardAndTheRewardFloatsForItsTime) {
    seed();
    show();
    // Rows are counted over all visible cluster cards: 0 to 2 are apt, fitting and sound on the
    // first, 3 and 4 the options of the anchored one. The picks go from {apt} to {apt, fitting} to
    // {fitting, sound}.
    click("optionRow", 1); // fitting beside the preselected apt
    click("optionRow", 2); // sound replaces the oldest pick
    auto* commit = static_cast<QAbstractButton*>(all("commit")[0]);
    EXPECT_EQ(commit->text().toStdString(), "Commit \u2014 use \u201Cfitting\u201D and \u201Csound\u201D");
    click("commit");
    EXPECT_EQ(vocabulary.calls, std::vector<std::string>{"commit c1 fitting sound"});
    EXPECT_TRUE(shows("saving"));
    EXPECT_EQ(all("commit").size(), 1u) << "the busy card has no buttons";
    // A disabled button ignores click(), so this leaves the picks and the requests as they are
    // while the commit is open.
    click("optionRow", 0);
    EXPECT_EQ(all("optionRow")[0]->isEnabled(), false);

    // The answer hides the first cluster, which leaves the anchored card alone, and starts the
    // pill's 2.4 s on the manual clock.
    vocabulary.commits[0](reward(25, true));
    settle();
    EXPECT_EQ(all("clusterCard").size(), 1u);
    auto* pill = one("rewardPill");
    ASSERT_NE(pill, nullptr);
    advance(2399ms);
    EXPECT_TRUE(shows("rewardPill"));
    advance(1ms);
    EXPECT_FALSE(shows("rewardPill"));
}

// On the window's clock the pill comes in from the top edge and goes back fading, then is gone; a
// mid-entrance reference in both schemes.
TEST_F(VocabularyPageTest, TheRewardPillComesAndGoesOnTheClock) {
    // Gives the host's animations the manual clock. The tests without this call see blocks come
    // and go at once; here the steps between can be looked at, at exact times.
    setMotionClock(host, clock, *mainQueue);
    host.show();
    for (const auto scheme : {ColorScheme::light, ColorScheme::dark}) {
        appearance.scheme = scheme;
        // A new fake for each scheme, so that commits[0] is the request of this round and not the
        // one already answered in the round before.
        vocabulary = FakeVocabularyActions{};
        seed();
        show();
        click("commit");
        vocabulary.commits[0](reward(25, true));
        settle();
        auto* pill = one("rewardPill");
        ASSERT_NE(pill, nullptr);
        advance(90ms);
        const std::string name = std::string("vocabulary-reward-entering") + (scheme == ColorScheme::dark ? "-dark" : "-light");
        EXPECT_TRUE(testsupport::matchesSnapshot(*pill, SCRIVET_DASHBOARD_PAGES_TESTS "/Vocabulary/Snapshots", name, 1)) << name;
        // 90 ms and 2310 ms add up to the reward's 2400 ms. From then on the pill goes by another
        // object name, so a test can tell a pill that is showing from one on its way out.
        advance(2310ms); // the reward's time is up: the pill leaves, fading
        EXPECT_FALSE(shows("rewardPill"));
        EXPECT_TRUE(shows("rewardPillLeaving"));
        advance(240ms);
        EXPECT_FALSE(shows("rewardPillLeaving"));
        // The view of this scheme is hidden and deleted before the next round, since the helpers
        // search the whole host by name and would otherwise find its widgets too.
        page->hide();
        deleteLeftViews();
    }
}

// On the window's clock: a collapsed section's content fades out in place along the smooth curve and
// then goes, a reopening brings it back from where the fade stands, the guide leaves and comes back
// fading, a revealed answer fades in, and the progress row grows by 1.02 on the snappy spring (not
// with reduced motion); a mid-collapse reference in both schemes.
TEST_F(VocabularyPageTest, MotionOnTheClockAndMidCollapseReferenceRenderings) {
    setMotionClock(host, clock, *mainQueue);
    host.show();
    // Reads the fade from the widget's opacity effect. The value -1 lies outside the range of an
    // opacity, so a fade standing at 0 cannot be confused with no fade at all.
    const auto opacity = [&](const char* name) {
        auto* effect = one(name) ? qobject_cast<QGraphicsOpacityEffect*>(one(name)->graphicsEffect()) : nullptr;
        return effect ? effect->opacity() : -1.0; // -1: no fade under way
    };
    for (const auto scheme : {ColorScheme::light, ColorScheme::dark}) {
        appearance.scheme = scheme;
        vocabulary = FakeVocabularyActions{};
        VocabularyFlags{}.write(defaults, VocabularyFlags{});
        seed();
        show();
        click("reviewDisclosure"); // closes
        EXPECT_TRUE(shows("reviewExplanation")) << "still there, fading";
        // The curve has covered 0.378138 of its way after 55 ms, so about 0.62 of the opacity is
        // left. The cards must still be in place under the fade, as a layout that closed at once
        // would make the content jump.
        advance(55ms);
        EXPECT_NEAR(opacity("reviewExplanation"), 1 - 0.378138, 0.02);
        EXPECT_EQ(all("reviewCard").size(), 2u);
        const std::string name = std::string("vocabulary-review-collapsing") + (scheme == ColorScheme::dark ? "-dark" : "-light");
        EXPECT_TRUE(testsupport::matchesSnapshot(*one("reviewQueue"), SCRIVET_DASHBOARD_PAGES_TESTS "/Vocabulary/Snapshots", name, 1))
            << name;
        advance(200ms);
        EXPECT_FALSE(shows("reviewExplanation"));
        EXPECT_FALSE(shows("reviewCard"));

        click("reviewDisclosure"); // opens: the content fades in
        EXPECT_NEAR(opacity("reviewExplanation"), 0, 1e-9);
        advance(110ms);
        EXPECT_NEAR(opacity("reviewExplanation"), 0.684643, 0.02);
        // Closing again at 0.684643 must not first leap to full opacity. After 55 ms the value is
        // 0.684643 times 0.621862, about 0.426; a fade restarted from 1 would stand near 0.62,
        // well outside the tolerance.
        click("reviewDisclosure"); // closes in mid-flight: from where it stands
        EXPECT_NEAR(opacity("reviewExplanation"), 0.684643, 0.02);
        advance(55ms);
        EXPECT_NEAR(opacity("reviewExplanation"), 0.684643 * (1 - 0.378138), 0.03);
        advance(200ms);
        EXPECT_FALSE(shows("reviewExplanation"));
        click("reviewDisclosure");
        advance(300ms);
        EXPECT_EQ(opacity("reviewExplanation"), -1.0) << "the fade's effect goes when it ends";

        click("hideGuide");
        EXPECT_TRUE(shows("guideCard")) << "leaving, fading";
        advance(110ms);
        EXPECT_NEAR(opacity("guideCard"), 1 - 0.684643, 0.02);
        advance(120ms);
        EXPECT_FALSE(shows("guideCard"));
        click("howItWorks");
        EXPECT_NEAR(opacity("guideCard"), 0, 1e-9);
        advance(300ms);
        EXPECT_EQ(opacity("guideCard"), -1.0);

        click("showMyWord");
        // The fade sits on the parent of the words, so it covers the answer's label and its words
        // together. Once it has ended the effect must be gone, as it is for the other fades.
        auto* answer = one("answerWords") ? one("answerWords")->parentWidget() : nullptr;
        ASSERT_NE(answer, nullptr);
        auto* answerFade = qobject_cast<QGraphicsOpacityEffect*>(answer->graphicsEffect());
        ASSERT_NE(answerFade, nullptr) << "a revealed answer fades in";
        advance(300ms);
        EXPECT_EQ(answer->graphicsEffect(), nullptr);

        // Cards leave fading: a review done, a cluster committed.
        const std::size_t reviews = all("reviewCard").size(), clusters = all("clusterCard").size();
        click("reviewDone");
        // The flow hides the words at once, but the view keeps the card until its fade is over, so
        // the count drops further down and not here.
        EXPECT_EQ(all("reviewCard").size(), reviews) << "the done card is still there, fading";
        click("commit");
        vocabulary.commits[0](reward(25, true));
        settle();
        EXPECT_EQ(all("clusterCard").size(), clusters);
        advance(110ms);
        std::vector<double> fading;
        // A cluster card's fade is on the widget around it, so the effect is looked up on the
        // parent. Collecting the effects also shows that the card that stays has none.
        for (auto* card : all("clusterCard"))
            if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(card->parentWidget()->graphicsEffect()))
                fading.push_back(effect->opacity());
        ASSERT_EQ(fading.size(), 1u) << "the committed card alone fades";
        EXPECT_NEAR(fading[0], 1 - 0.684643, 0.02);
        advance(150ms);
        EXPECT_EQ(all("reviewCard").size(), reviews - 1);
        EXPECT_EQ(all("clusterCard").size(), clusters - 1);

        auto* progress = one("showPoints");
        for (const bool reduce : {false, true}) {
            appearance.reduce = reduce;
            // The enter event is built by hand and sent straight to the row, so the test does not
            // depend on where the real pointer is.
            QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
            QCoreApplication::sendEvent(progress, &enter);
            advance(100ms);
            // After 100 ms the spring has covered 0.61788 of its way, and 2 percent of growth
            // gives about 1.0124. With reduced motion the row stays at exactly its size, a
            // difference far larger than the tolerance.
            EXPECT_NEAR(hoverGrowthOf(*progress), reduce ? 1.0 : 1 + 0.02 * 0.61788, 1e-3) << reduce;
            QEvent leave(QEvent::Leave);
            QCoreApplication::sendEvent(progress, &leave);
            advance(1s);
            EXPECT_EQ(hoverGrowthOf(*progress), 1.0);
            EXPECT_EQ(progress->graphicsEffect(), nullptr) << "no effect once at rest";
        }
        // Reduced motion is switched off again, because the next scheme goes through the same
        // fades from the start and they are measured in mid-flight.
        appearance.reduce = false;
        page->hide();
        deleteLeftViews();
    }
}

TEST_F(VocabularyPageTest, AReviewIsRevealedThenDoneAndAWordRemovedAfterItsQuestion) {
    seed();
    auto& view = show();
    EXPECT_EQ(all("showMyWord").size(), 1u) << "the legacy card shows Done at once";
    click("showMyWord");
    EXPECT_EQ(label("answerWords"), "apt \u00B7 fitting");
    EXPECT_EQ(label("stageNote"), "Next review in 12 days");
    // The card stands for apt and fitting, but only "mark apt" has gone out, as the fake has not
    // answered yet and the second mark waits for that. The card is hidden all the same.
    click("reviewDone");
    EXPECT_EQ(vocabulary.calls, std::vector<std::string>{"mark apt"});
    EXPECT_EQ(all("reviewCard").size(), 1u) << "hidden while its marks are sent";

    click("removeWord", 0);
    auto* question = view.removalQuestion();
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->informativeText().toStdString(),
              "\u201Cvivid\u201D will drop off your list and won't be suggested again. Any points you've already earned stay.");
    // The question's buttons are found by object name, not by text. After a cancel the view must
    // have let go of the question, since the next removal opens a new one.
    question->findChild<QAbstractButton*>(QStringLiteral("cancel"))->click();
    settle();
    EXPECT_EQ(view.removalQuestion(), nullptr);
    click("removeWord", 0);
    view.removalQuestion()->findChild<QAbstractButton*>(QStringLiteral("remove"))->click();
    settle();
    EXPECT_EQ(vocabulary.calls.back(), "retire vivid word");
    EXPECT_EQ(view.removalQuestion(), nullptr);
    EXPECT_EQ(all("phraseCell").size(), 2u) << "the word stays until the store no longer holds it";
}

TEST_F(VocabularyPageTest, ALongPageMakesTheCardsInSightBeforeItsFramesAndTheOthersAfterInThePagesOrder) {
    std::vector<InsightCluster> clusters;
    // The page has 52 cards in all: 12 clusters and 40 words, which have no phrase and so get a
    // cell each. The host is made only 600 high so that most of them lie out of sight.
    for (int i = 0; i < 12; ++i)
        clusters.push_back(insightCluster("c" + std::to_string(i), "good", {"apt", "fitting"},
                                          {{"The good plan Zoë sent for Kraków.", std::nullopt, std::nullopt}}, 3));
    store->insights.set(InsightSet{clusters, "2026-12-14T08:00:00Z", {}, {}});
    std::vector<VocabItem> words;
    for (int i = 0; i < 40; ++i) words.push_back(vocabItem("précis-" + std::to_string(i), std::nullopt));
    store->vocabulary.set(words);
    host.resize(760, 600);
    auto& view = showPage<VocabularyPageView>(*page, host); // the first frame: no event has run yet
    const auto made = [&] { return all("phraseCell").size() + all("clusterCard").size(); };
    const auto firstFrame = made();
    EXPECT_LT(firstFrame, 52u) << "the cards out of sight wait";
    // A single round, on purpose not settle(): the aim is to catch the page with some further
    // cards made and others still waiting.
    QCoreApplication::sendPostedEvents();
    EXPECT_GT(made(), firstFrame) << "a few are made at each turn";
    EXPECT_LT(made(), 52u);

    // Scrolled to the end before the others were made: the cards in sight, and all above, are there
    // for the next frame.
    auto* bar = view.findChild<QScrollArea*>()->verticalScrollBar();
    // Jumping to the end has to bring all 52 cards by the next round. If those above the visible
    // part were still missing, they would push the content down when made, and the last card would
    // leave the view.
    bar->setValue(bar->maximum());
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(made(), 52u);
    const auto last = all("clusterCard").back();
    EXPECT_LT(last->mapTo(&view, QPoint(0, 0)).y(), view.height()) << "the last card shows";
    // The keyboard goes through the cards in the page's order, whenever they were made.
    std::vector<QWidget*> chain;
    // Qt's focus chain is a ring, so the walk ends when it is back at the host. Each word has one
    // remove button and each cluster one commit button, which gives 52 stops.
    for (QWidget* next = host.nextInFocusChain(); next != &host; next = next->nextInFocusChain())
        if (next->objectName() == QLatin1String("removeWord") || next->objectName() == QLatin1String("commit")) chain.push_back(next);
    const auto place = [&](QWidget* widget) {
        // Places are compared by y and then x in the host's coordinates, so widgets in different
        // parents can be compared and two cells in one row count from left to right.
        const auto at = widget->mapTo(&host, QPoint(0, 0));
        return std::pair(at.y(), at.x());
    };
    EXPECT_EQ(chain.size(), 52u);
    EXPECT_TRUE(std::is_sorted(chain.begin(), chain.end(), [&](QWidget* a, QWidget* b) { return place(a) < place(b); }));
}

TEST_F(VocabularyPageTest, TheViewFollowsASwitchToDark) {
    seed();
    // The section is filled by hand from the store, because the view is made here without its
    // page. The reward is added so that the pill takes part in the comparison as well.
    VocabularySection section;
    section.insights = store->insights.value();
    section.vocabulary = store->vocabulary.value();
    section.vocabProgress = store->vocabProgress.value();
    section.dueReviews = store->dueReviews.value();
    section.reward = RewardMoment{Uuid::random(), 25, true};
    EXPECT_TRUE(test::followsASwitchToDark([&](const Appearance& scheme) {
        auto view = std::make_shared<VocabularyPageView>(scheme, VocabularyPageView::Acts{}, nullptr);
        view->resize(760, 1400);
        view->setSection(section, clock.now());
        settle();
        return std::shared_ptr<QWidget>(view);
    }));
}

TEST_F(VocabularyPageTest, ReferenceRenderings) {
    const auto render = [&](const std::string& state, const std::function<void()>& arrange) {
        for (const auto scheme : {ColorScheme::light, ColorScheme::dark}) {
            // The scheme and the store are set before arrange() shows the page, so each picture
            // starts from the same empty state, whatever the one before it had seeded or clicked.
            appearance.scheme = scheme;
            store->insights.set(std::nullopt);
            store->vocabulary.set({});
            store->vocabProgress.set(VocabProgress::empty());
            store->dueReviews.set({});
            vocabulary = FakeVocabularyActions{};
            // Writing skips flags equal to the ones given for comparison. These four are the
            // opposite of the defaults, so each one is written, and a guide hidden or a review
            // closed by an earlier picture is undone.
            VocabularyFlags{}.write(defaults, VocabularyFlags{true, false, false, true});
            arrange();
            settle();
            const std::string name = "vocabulary-" + state + (scheme == ColorScheme::dark ? "-dark" : "-light");
            EXPECT_TRUE(testsupport::matchesSnapshot(host, SCRIVET_DASHBOARD_PAGES_TESTS "/Vocabulary/Snapshots", name, 1)) << name;
            page->hide();
            deleteLeftViews();
        }
    };
    render("loading", [&] { show(); });
    render("learning", [&] {
        store->insights.set(InsightSet::empty());
        show();
    });
    render("clusters", [&] {
        seed();
        show();
    });
    render("picks", [&] {
        seed();
        show();
        click("hideGuide");
        click("reviewDisclosure");
        // Adds fitting to the preselected apt on the first card. The index 4 below counts past its
        // three rows and the anchored card's vivid, so both cards are drawn with two picks.
        click("optionRow", 1);
        click("optionRow", 4); // pleasant on the anchored card
    });
    render("review", [&] {
        seed();
        show();
        click("hideGuide");
        click("showMyWord");
    });
    render("reward", [&] {
        seed();
        show();
        click("commit");
        // The answer comes with the clock standing still, so the picture is taken at the start of
        // the pill's time, with the committed cluster already hidden.
        vocabulary.commits[0](reward(25));
    });
    render("caught-up", [&] {
        seed();
        // Replaces the seeded clusters with a generated but empty set. The words and the progress
        // stay, so the caught-up card is drawn below a filled list, without a review queue.
        store->insights.set(InsightSet{{}, "2026-12-14T08:00:00Z", {}, {}});
        store->dueReviews.set({});
        show();
    });
}

} // namespace
} // namespace scrivet
