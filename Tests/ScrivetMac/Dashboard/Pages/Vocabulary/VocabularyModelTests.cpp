// The vocabulary page's models by tables: the page's blocks and the suggestions block's forms, the
// filters, the flags in the user defaults, the words list's phrase groups and captions, the growth
// mirror, the progress header's streak against the week floor, the emphasis of a word in a sentence,
// the before-and-after inset, the review card and the cluster card; and the actions over fake
// vocabulary actions on a manual clock (busy clusters, rewards, sequential marks, late answers).

#include "ScrivetMac/Dashboard/Pages/Vocabulary/VocabularyCards.hpp"
#include "ScrivetMac/Dashboard/Pages/Vocabulary/VocabularyFakes.hpp"
#include "ScrivetMac/Dashboard/Pages/Vocabulary/VocabularyFlow.hpp"
#include "ScrivetMac/Dashboard/Pages/Vocabulary/VocabularySection.hpp"

#include "Support/TemporaryDirectory.hpp"

#include "ScrivetCore/Store/UserDefaults.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace scrivet {
namespace {

using namespace std::chrono_literals;

// The runs of an emphasis as the words they cover.
std::vector<std::string> emphasised(const EmphasizedText& text) {
    // The runs are half-open byte ranges, begin included and end excluded, into the UTF-8 text, so
    // a length of end minus begin is cut from begin. A run that started or stopped inside a
    // multi-byte letter such as É would come out as a broken string and fail the comparison with
    // the expected words.
    std::vector<std::string> out;
    for (const auto& run : text.runs) out.push_back(text.text.substr(run.begin, run.end - run.begin));
    return out;
}

// --- The page ---------------------------------------------------------------------------------------

InsightSet generatedSet(std::vector<InsightCluster> clusters) {
    // The generation time is what moves a set out of the learning form, so the cases that expect
    // allCaughtUp or clusters build their sets here, while the learning case spells out a set with
    // no time in it. No test reads the date itself.
    InsightSet set;
    set.clusters = std::move(clusters);
    set.generatedAt = "2026-12-14T08:00:00Z";
    return set;
}

TEST(VocabularySectionModel, BlocksComeInThePagesOrderEachUnderItsCondition) {
    using B = VocabularyBlock;
    VocabularySection section;
    // A section as constructed has no insights, no due reviews and a guide not yet dismissed. The
    // guide is therefore in the list and the review queue is not, while the growth mirror, the
    // progress and the list stand there even with nothing to show.
    EXPECT_EQ(section.blocks(), (std::vector{B::header, B::guide, B::growthMirror, B::progress, B::vocabularyList, B::loading}))
        << "without insights the page ends with the loading card, after the list";

    // Insights that are present, even an empty set, replace the loading block with the suggestions
    // block. Which of its forms that block takes is a separate decision, tested through digest()
    // below.
    section.insights = InsightSet::empty();
    section.flags.guideDismissed = true;
    section.dueReviews = {dueReview("Vivid", "nice")};
    EXPECT_EQ(section.blocks(), (std::vector{B::header, B::growthMirror, B::progress, B::reviewQueue, B::vocabularyList, B::suggestions}));

    // The due review still says "Vivid" while the mark is held as "vivid". The queue block goes
    // because no visible review is left, although dueReviews itself has not changed.
    section.reviewedWords = {"vivid"};
    EXPECT_EQ(section.blocks(), (std::vector{B::header, B::growthMirror, B::progress, B::vocabularyList, B::suggestions}))
        << "a review marked here leaves with its queue, heading included";
}

TEST(VocabularySectionModel, SuggestionsShowLearningAllCaughtUpOrTheVisibleClusters) {
    const auto vivid = insightCluster("c1", "nice", {"vivid"});
    const auto empty = insightCluster("c2", "thing", {});
    const auto apt = insightCluster("c3", "good", {"apt", "fitting"});
    // Form and visible clusters are checked apart because they follow different rules. The first
    // row is the learning form, yet both its clusters count as visible, so visibleClusters() does
    // not look at the generation time. In the row with all hidden, c1 and c3 fall to the hidden
    // ids and c2 to its lack of suggestions, so nothing is left of three clusters and the form is
    // allCaughtUp.
    const struct {
        const char* name;
        InsightSet set;
        std::set<std::string> hidden;
        SuggestionsForm form;
        std::vector<std::string> visible;
    } cases[] = {
        {"never generated, whatever it holds", InsightSet{{vivid, apt}, std::nullopt, {}, {}}, {}, SuggestionsForm::learning, {"c1", "c3"}},
        {"generated and empty", generatedSet({}), {}, SuggestionsForm::allCaughtUp, {}},
        {"only a cluster without suggestions", generatedSet({empty}), {}, SuggestionsForm::allCaughtUp, {}},
        {"every cluster hidden here", generatedSet({vivid, empty, apt}), {"c1", "c3"}, SuggestionsForm::allCaughtUp, {}},
        {"one left", generatedSet({vivid, empty, apt}), {"c1"}, SuggestionsForm::clusters, {"c3"}},
        {"ids compared exactly", generatedSet({vivid, apt}), {"C1"}, SuggestionsForm::clusters, {"c1", "c3"}},
    };
    for (const auto& c : cases) {
        VocabularySection section;
        section.insights = c.set;
        section.hiddenClusterIDs = c.hidden;
        // digest() takes the set as an argument but reads the hidden ids from the section, so
        // hiddenClusterIDs has to be filled before this call for the hidden rows to mean anything.
        EXPECT_EQ(section.digest(c.set), c.form) << c.name;
        std::vector<std::string> ids;
        for (const auto& cluster : section.visibleClusters()) ids.push_back(cluster.id);
        EXPECT_EQ(ids, c.visible) << c.name;
    }
}

TEST(VocabularySectionModel, ReviewsMarkedHereAreLeftOutByTheirLowerCasedWord) {
    VocabularySection section;
    // The weak words differ in case and in a leading space to show what grouping ignores: " Good"
    // and "GOOD" both come down to "good". A missing weak word and an empty one are treated alike,
    // and neither lets lucid and crisp fall into a common group.
    section.dueReviews = {dueReview("Vivid", "nice"), dueReview("Apt", " Good"), dueReview("fitting", "GOOD"),
                          dueReview("lucid", std::nullopt), dueReview("crisp", "")};
    section.reviewedWords = {"vivid"};
    std::vector<std::string> words;
    for (const auto& review : section.visibleReviews()) words.push_back(review.word);
    EXPECT_EQ(words, (std::vector<std::string>{"Apt", "fitting", "lucid", "crisp"}));
    // Five due reviews lose vivid to its mark, and the four left make three groups: apt with
    // fitting, lucid alone, crisp alone. The identity joins the group's words lower-cased, so the
    // stored "Apt" appears in it as "apt".
    const auto groups = section.reviewGroups();
    ASSERT_EQ(groups.size(), 3u) << "Good and GOOD make one group, each review without a weak word its own";
    EXPECT_EQ(groups[0].identity(), "apt+fitting");
}

TEST(VocabularySectionModel, FlagsStartAtTheirDefaultsAndSurviveARelaunch) {
    testsupport::TemporaryDirectory folder;
    // The first UserDefaults lives in an inner scope and is gone before the second opens the same
    // path. What the second one reads can therefore come from the file alone, as it would after a
    // relaunch.
    const auto file = folder.path() / "defaults.json";
    {
        UserDefaults defaults(file);
        const auto flags = VocabularyFlags::read(defaults);
        EXPECT_EQ(flags, (VocabularyFlags{false, true, true, false}));
        auto changed = flags;
        changed.guideDismissed = true;
        changed.adoptedExpanded = true;
        // The second argument is the state to compare with, not a fallback. Two of the four flags
        // differ from it here, so two keys appear; passing flags equal to the new ones would write
        // nothing.
        changed.write(defaults, flags);
        EXPECT_EQ(defaults.keys(), (std::vector<std::string>{"scrivet.elevate.adoptedExpanded", "scrivet.insightsGuideDismissed"}))
            << "only the flags that changed are written";
        defaults.setString(VocabularyFlags::reviewExpandedKey, "no"); // not a Bool: the default holds
    }
    UserDefaults relaunched(file);
    // The first and last values come from the file. The second is true because the stored string
    // "no" is no Bool and its default takes over, and the third was never written, so it is its
    // default as well.
    EXPECT_EQ(VocabularyFlags::read(relaunched), (VocabularyFlags{true, true, true, true}));
}

// --- The words list ---------------------------------------------------------------------------------

TEST(VocabularyListModel, WordsGroupByTheirPhraseTrimmedOfSpacesIgnoringCase) {
    // The key is the phrase with spaces and tabs trimmed and the letters lower-cased, behind "p:",
    // or the lower-cased word behind "w:" when the phrase is missing or empty. The two prefixes
    // keep a phrase and a word with the same letters in different cells. Groups stand in the order
    // of their first items: "striking" joins the group opened by "vivid" although "Lucid" comes
    // between them.
    const auto groups = groupVocabByPhrase({
        vocabItem("vivid", "  Really Nice\t"),
        vocabItem("Lucid", std::nullopt),
        vocabItem("striking", "really nice"),
        vocabItem("lucid", ""),
        vocabItem("apt", "\nnice"),
    });
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].key, "p:really nice");
    EXPECT_EQ(groups[0].phrase, "Really Nice") << "the first item's phrase as trimmed";
    ASSERT_EQ(groups[0].items.size(), 2u);
    EXPECT_EQ(groups[0].items[1].word, "striking");
    EXPECT_EQ(groups[1].key, "w:lucid") << "the same word without a phrase, in either case, shares one cell";
    EXPECT_EQ(groups[1].phrase, "");
    EXPECT_EQ(groups[1].items.size(), 2u);
    // The phrase keeps its leading line break in the key, so this item would not share a cell with
    // one whose phrase is plain "nice".
    EXPECT_EQ(groups[2].key, "p:\nnice") << "line breaks are not trimmed";
    EXPECT_TRUE(groupVocabByPhrase({}).empty());
}

TEST(VocabularyListModel, CaptionsSubtitlesAndRemovalTexts) {
    // The flag tells an adopted group from one still being built. An empty phrase needs its own
    // wording in both states, since the usual caption would otherwise quote nothing.
    EXPECT_EQ(phraseContext("", false), "building toward it");
    EXPECT_EQ(phraseContext("", true), "You use these now \u2713");
    EXPECT_EQ(phraseContext("really nice", false), "instead of \u201Creally nice\u201D");
    EXPECT_EQ(phraseContext("really nice", true), "Moved past \u201Creally nice\u201D \u2713");

    const auto building = [](std::size_t n) {
        std::vector<VocabItem> items;
        for (std::size_t i = 0; i < n; ++i) items.push_back(vocabItem("w" + std::to_string(i), std::nullopt));
        return items;
    };
    // Builds a list with the given numbers of words in each status and returns its subtitle. Items
    // made without a status count as committed, which is why building() names none.
    const auto with = [&](std::size_t committed, std::size_t adopted, std::size_t retired) {
        auto items = building(committed);
        // The day is one digit appended to "2026-12-0", so the date stays well formed for up to
        // nine adopted words. The cases below use two at most.
        for (std::size_t i = 0; i < adopted; ++i)
            items.push_back(vocabItem("a" + std::to_string(i), std::nullopt, VocabStatus::adopted, "", "2026-12-0" + std::to_string(i + 1)));
        // Each step adds a retired and a dismissed word, so with(1, 2, 3) holds nine items: one
        // committed, two adopted and six that must count for neither number.
        for (std::size_t i = 0; i < retired; ++i) {
            items.push_back(vocabItem("r" + std::to_string(i), std::nullopt, VocabStatus::retired));
            items.push_back(vocabItem("d" + std::to_string(i), std::nullopt, VocabStatus::dismissed));
        }
        return growthSubtitle(InsightsSummary::derive(items));
    };
    // The adopted count decides first: at zero the invitation shows, even with five committed
    // words waiting. With something adopted, the number of committed words is named, and when that
    // is zero the closing sentence stands without a number. So (1, 2, 3) gives "1 more" and (0, 2,
    // 3) gives no count.
    EXPECT_EQ(with(5, 0, 0), "Pick a word, practice it, and watch this grow as it becomes part of how you write.");
    EXPECT_EQ(with(1, 2, 3), "1 more on the way in your list below.");
    EXPECT_EQ(with(0, 2, 3), "Words that now show up in your dictation on their own.");
    EXPECT_EQ(with(12, 1, 0), "12 more on the way in your list below.");

    // The word starts with a multi-byte capital and holds another umlaut and a hyphen. Both texts
    // must quote it exactly as stored, with no change of case.
    const auto item = vocabItem("Über-präzise", "nice");
    EXPECT_EQ(removeTooltip(item), "Remove \u201CÜber-präzise\u201D \u2014 drops off your list and won't be suggested again");
    EXPECT_EQ(removalMessage(item),
              "\u201CÜber-präzise\u201D will drop off your list and won't be suggested again. Any points you've already earned stay.");
}

// --- Progress header --------------------------------------------------------------------------------

Date utc(std::chrono::sys_days day, std::chrono::seconds at = 0s) { return Date(day) + at; }

TEST(ProgressHeaderModel, TheStreakShowsUntilAWholeUtcWeekPassedWithoutACommit) {
    using namespace std::chrono;
    // Weeks start on Monday in UTC, and the oldest week that still counts is the one before the
    // current week. From Wednesday 16 December the current Monday is the 14th and the floor is the
    // 7th, so a last week of 7 December keeps the streak and 30 November loses it. At 23:59 on
    // Sunday the 13th the floor is still 30 November; one minute later it moves to the 7th.
    const Date wednesday = utc(sys_days(2026y / December / 16), 15h);
    const struct {
        const char* name;
        Date now;
        std::optional<std::string> lastWeek;
        std::string streak;
    } cases[] = {
        {"this week's Monday", wednesday, "2026-12-14", "3"},
        {"last week's Monday", wednesday, "2026-12-07", "3"},
        {"older than last week", wednesday, "2026-11-30", "0"},
        {"no week", wednesday, std::nullopt, "0"},
        {"Sunday 23:59 UTC still counts that week", utc(sys_days(2026y / December / 13), 23h + 59min), "2026-11-30", "3"},
        {"Monday 00:00 UTC drops it", utc(sys_days(2026y / December / 14)), "2026-11-30", "0"},
        {"across the new year", utc(sys_days(2027y / January / 5)), "2026-12-28", "3"},
    };
    for (const auto& c : cases) {
        // The fields are the points, the current streak, the best streak and the Monday of the
        // last week with a commit. The stored streak stays 3 in all rows, so a "0" in the look is
        // worked out from the date and not read from the store.
        const VocabProgress progress{40, 3, 7, c.lastWeek};
        const auto look = progressHeader(progress, c.now);
        EXPECT_EQ(look.streak, c.streak) << c.name;
        EXPECT_EQ(look.best, "7") << c.name << ": best shows as stored";
        EXPECT_EQ(look.points, "40");
        EXPECT_FALSE(look.firstPointsHint);
    }
    EXPECT_TRUE(progressHeader(VocabProgress{0, 5, 9, "2026-12-14"}, wednesday).firstPointsHint)
        << "0 points invite the first pick whatever the streaks hold";
    EXPECT_EQ(progressHeader(VocabProgress{12500, 0, 0, std::nullopt}, wednesday).points, "12500") << "no grouping";
}

// --- Emphasis and before-and-after -----------------------------------------------------------------

TEST(InsightEmphasis, OnlyWholeWordsIgnoringCaseInAnyScript) {
    // A hit must have no letter, digit or combining mark directly beside it. The digit in "2x"
    // rules out its x, and U+0301 after "art" makes the t part of another letter. Apostrophe,
    // underscore and curly quotes do end a word, so "l'art_x" holds one hit. İ changes its byte
    // length when lower-cased, so runs measured in a lower-cased copy would be shifted against the
    // original text.
    const struct {
        const char* text;
        const char* word;
        std::vector<std::string> runs;
    } cases[] = {
        {"start the artist", "art", {}},
        {"art, again (art)", "art", {"art", "art"}},
        {"2x faster, x marks", "x", {"x"}},
        {"Very good. very", "very", {"Very", "very"}},
        {"so good, so fast", "so", {"so", "so"}},
        {"caféart art", "art", {"art"}},
        {"éart", "art", {}},
        {"art\u0301", "art", {}},
        {"l'art_x \u201Cart\u201D", "art", {"art", "art"}},
        {"ÉCOLE école", "école", {"ÉCOLE", "école"}},
        {"İstanbul art", "art", {"art"}},
        {"nothing here", "", {}},
        {"absent", "word", {}},
        {"____ is ____", "____", {"____", "____"}},
    };
    for (const auto& c : cases) {
        const auto out = insightEmphasized(c.text, c.word, false);
        // The emphasis adds runs beside the sentence and must hand the text back unchanged,
        // whatever the matching does to case internally.
        EXPECT_EQ(out.text, c.text);
        EXPECT_EQ(emphasised(out), c.runs) << c.text << " / " << c.word;
        EXPECT_FALSE(out.strikethrough);
    }
    EXPECT_TRUE(insightEmphasized("art", "art", true).strikethrough);
}

TEST(BeforeAfterExampleModel, TagsTextsAndEmphasisOverTheMatrix) {
    // Each example is the sentence, the span the server marked in it and the server's own rewrite,
    // the last two optional. The four constants cover span alone, rewrite alone, both and neither.
    const InsightExample spanOnly{"It was really nice work.", "really nice", std::nullopt};
    const InsightExample serverOnly{"It was nice work.", std::nullopt, "It was deft work."};
    const InsightExample both{"It was nice work.", "nice", "It was polished work."};
    const InsightExample plain{"Nice work, nice day.", std::nullopt, std::nullopt};
    // The first word list is what is emphasised before, the second what is emphasised after. With
    // a span "really nice" goes as a whole; without one each "nice" is replaced, and a capital
    // carries over, so "Nice work" becomes "Fine work". Both "(REMOVE)" and "drop" take the words
    // out and close the gap to a single space, but the anchored rows keep the tag "Could be". An
    // empty span strikes nothing, yet the weak word is still replaced. A server rewrite carries no
    // emphasis.
    const struct {
        const char* name;
        BeforeAfterExample example;
        std::vector<std::string> struck;
        const char* tag;
        const char* text;
        std::vector<std::string> lit;
    } cases[] = {
        {"span", {spanOnly, "nice", "splendid", false}, {"really nice"}, "Could be", "It was splendid work.", {"splendid"}},
        {"span removed", {spanOnly, "nice", "(REMOVE)", false}, {"really nice"}, "Without it", "It was work.", {}},
        {"server rewrite, no span", {serverOnly, "nice", "deft", false}, {"nice"}, "Could be", "It was deft work.", {}},
        {"weak word everywhere", {plain, "nice", "fine", false}, {"Nice", "nice"}, "Could be", "Fine work, fine day.", {"Fine", "fine"}},
        {"anchored keeps the server's rewrite", {both, "nice", "drop", true}, {"nice"}, "Could be", "It was polished work.", {}},
        {"anchored without one", {spanOnly, "nice", "drop", true}, {"really nice"}, "Could be", "It was work.", {}},
        {"empty span emphasises nothing", {{"It was nice.", "", std::nullopt}, "nice", "fine", false}, {}, "Could be", "It was fine.", {"fine"}},
    };
    for (const auto& c : cases) {
        const auto before = c.example.before();
        EXPECT_EQ(before.tag, "You said") << c.name;
        // The flag concerns the whole sentence and holds even where no run is emphasised, as in
        // the row with the empty span. The after side must never have it, or both halves of the
        // inset would read as discarded.
        EXPECT_TRUE(before.text.strikethrough) << c.name;
        EXPECT_EQ(emphasised(before.text), c.struck) << c.name;
        const auto after = c.example.after();
        EXPECT_EQ(after.tag, c.tag) << c.name;
        EXPECT_EQ(after.text.text, c.text) << c.name;
        EXPECT_EQ(emphasised(after.text), c.lit) << c.name;
        EXPECT_FALSE(after.text.strikethrough) << c.name;
    }
}

// --- Review card ------------------------------------------------------------------------------------

ReviewGroup group(std::vector<ReviewItem> items) { return ReviewGroup{std::move(items)}; }

TEST(ReviewCardModel, TheClozeFormHidesThenFillsTheWordAndNotesTheNextReview) {
    // The arguments are the word, the weak word, the sentence, the span in it and the stage. The
    // blanks around the sentence are trimmed, and the span is what gives way first to "____" and
    // then to the word, so both insets keep the rest of the sentence the same.
    ReviewCardView card{group({dueReview("vivid", "nice", "  What a nice view.  ", "nice", 1)})};
    ASSERT_TRUE(card.hasCloze());
    EXPECT_EQ(card.clozeLabel(), "You said \u201Cnice\u201D \u2014 what\u2019s your sharper word?");
    EXPECT_EQ(emphasised(card.promptInset()), std::vector<std::string>{"____"});
    EXPECT_EQ(card.promptInset().text, "What a ____ view.");
    EXPECT_FALSE(card.showsDone()) << "\"Show my word\" first";
    EXPECT_EQ(card.stageNote(), std::nullopt);

    card.revealed = true;
    EXPECT_EQ(card.clozeLabel(), "In your own words");
    EXPECT_EQ(card.promptInset().text, "What a vivid view.");
    EXPECT_EQ(emphasised(card.promptInset()), std::vector<std::string>{"vivid"});
    // The first flag is set when there is no weak word to point from, the second when the answer
    // holds more than one word. Here "nice" is known and vivid stands alone, so both are false.
    EXPECT_EQ(card.answer(), (ReviewCardView::Answer{"\u201Cnice\u201D \u2192", false, "vivid", false}));
    EXPECT_TRUE(card.showsDone());
    EXPECT_EQ(card.stageNote(), "Next review in 12 days");

    // Stages 0, 1 and 2 lead to waits of 5, 12 and 30 days. Anything outside that range, whether
    // past the end like 3 or below zero like -1, is answered as the last review, so an odd stored
    // stage never reads outside the waits.
    const struct {
        std::int64_t stage;
        const char* note;
    } stages[] = {{0, "Next review in 5 days"},
                  {1, "Next review in 12 days"},
                  {2, "Next review in 30 days"},
                  {3, "That was the last review \u2014 this word is yours"},
                  {-1, "That was the last review \u2014 this word is yours"}};
    for (const auto& s : stages) {
        // The second member opens the card already revealed. Without it stageNote() would be empty
        // for all five stages, as it was above before the reveal.
        ReviewCardView staged{group({dueReview("vivid", "nice", "A nice view.", "nice", s.stage)}), true};
        EXPECT_EQ(staged.stageNote(), s.note) << s.stage;
    }
}

TEST(ReviewCardModel, WithoutAUsableSentenceTheLegacyFormShowsDoneAtOnce) {
    const struct {
        const char* name;
        ReviewItem item;
    } unusable[] = {
        {"blank sentence", dueReview("vivid", "nice", "  ", "nice")},
        {"no span", dueReview("vivid", "nice", "A nice view.")},
        {"blank span", dueReview("vivid", "nice", "A nice view.", " ")},
        {"span inside a word", dueReview("vivid", "nice", "Nicely done.", "nice")},
    };
    for (const auto& c : unusable) {
        ReviewCardView card{group({c.item})};
        EXPECT_FALSE(card.hasCloze()) << c.name;
        EXPECT_TRUE(card.showsDone()) << c.name;
        // The legacy form stays silent about the next review even though Done is already offered,
        // since nothing has been revealed.
        EXPECT_EQ(card.stageNote(), std::nullopt) << c.name;
        EXPECT_EQ(card.legacyTitle(), "Reach for \u201Cvivid\u201D") << c.name;
        EXPECT_EQ(card.legacyInsteadOf(), "instead of \u201Cnice\u201D") << c.name;
    }

    // The first item has a sentence but no span, so it cannot carry a cloze, and the primary is
    // the first usable one and not simply the first in the group. The answer and the title still
    // list both words in the group's order.
    ReviewCardView two{group({dueReview("apt", "good", "Nicely."), dueReview("fitting", " good", "A good fit.", "good")})};
    EXPECT_EQ(two.group.primary().word, "fitting") << "the later item's sentence is shown";
    two.revealed = true;
    EXPECT_EQ(two.answer(), (ReviewCardView::Answer{"\u201Cgood\u201D \u2192", false, "apt \u00B7 fitting", true}));
    EXPECT_EQ(two.legacyTitle(), "Reach for \u201Capt\u201D or \u201Cfitting\u201D");

    // A weak word of blanks counts as none. The prompt, the answer's label and the line naming the
    // old word all have to notice this, otherwise the card would quote two spaces.
    ReviewCardView solo{group({dueReview("lucid", "  ", "Clear.")})};
    EXPECT_EQ(solo.promptLabel(), "What\u2019s the sharper word you committed to?");
    EXPECT_EQ(solo.answer(), (ReviewCardView::Answer{"Your word", true, "lucid", false}));
    EXPECT_EQ(solo.legacyInsteadOf(), std::nullopt);
}

// --- Cluster card -----------------------------------------------------------------------------------

TEST(ClusterCardModel, TogglePicksAtMostTwoDroppingTheOldest) {
    // The card opens with its first option picked. From {apt}, adding fitting gives {apt,
    // fitting}, and adding sound pushes out apt as the oldest, which leaves {fitting, sound} in
    // the order of picking. Toggling a picked word takes it out, and with nothing picked the
    // button changes its text and cannot commit.
    auto three = ClusterCardView::initial(insightCluster("c", "good", {"apt", "fitting", "sound"}), false);
    EXPECT_EQ(three.selected, std::vector<std::string>{"apt"});
    EXPECT_EQ(three.commitLabel(), "Commit \u2014 use \u201Capt\u201D");
    three.toggle("fitting");
    three.toggle("sound");
    EXPECT_EQ(three.selected, (std::vector<std::string>{"fitting", "sound"}));
    EXPECT_EQ(three.commitLabel(), "Commit \u2014 use \u201Cfitting\u201D and \u201Csound\u201D");
    three.toggle("fitting");
    EXPECT_EQ(three.selected, std::vector<std::string>{"sound"});
    three.toggle("sound");
    EXPECT_EQ(three.commitLabel(), "Pick an option");
    EXPECT_FALSE(three.canCommit());

    auto one = ClusterCardView::initial(insightCluster("c", "nice", {"vivid"}), false);
    EXPECT_EQ(one.optionsLabel(), "Stronger option");
    one.toggle("vivid");
    EXPECT_TRUE(one.selected.empty()) << "clicking the one option unpicks it";
    one.toggle("vivid");
    EXPECT_EQ(one.selected, std::vector<std::string>{"vivid"});

    // The second argument marks the card as saving. The preselected pick is kept and shown, but
    // neither a toggle nor a commit may pass until the answer is there.
    auto busy = ClusterCardView::initial(insightCluster("c", "good", {"apt", "fitting"}), true);
    busy.toggle("fitting");
    EXPECT_EQ(busy.selected, std::vector<std::string>{"apt"}) << "options do nothing while the section saves";
    EXPECT_FALSE(busy.canCommit());
}

TEST(ClusterCardModel, AGeneralCardShowsUpToThreeChangedExamplesOrOnePerPick) {
    std::vector<InsightExample> examples;
    for (const char* sentence : {"A good plan.", "No match here.", "Good call.", "good", "So good."})
        examples.push_back({sentence, std::nullopt, std::nullopt});
    auto card = ClusterCardView::initial(insightCluster("c", "good", {"apt", "fitting"}, examples, 1), false);
    EXPECT_EQ(card.title(), "You often say \u201Cgood\u201D");
    EXPECT_EQ(card.occurrenceLabel(), "Appears once in your recent dictation");
    EXPECT_EQ(card.examplesLabel(), "Where you used it");
    EXPECT_EQ(card.registerBadge("apt"), std::nullopt) << "a general card never shows badges";
    EXPECT_EQ(card.shownExamples().size(), 3u);
    // The cut comes before the filter. The first three sentences are taken, then "No match here."
    // is dropped because rewriting it changes nothing, and two remain. "So good." is not moved up
    // to fill the gap.
    const auto changed = card.changedExamples();
    ASSERT_EQ(changed.size(), 2u) << "the sentence the option leaves unchanged is not shown";
    EXPECT_EQ(changed[1].first.before, "Good call.");
    EXPECT_EQ(changed[1].second, "apt") << "one pick rewrites every example";

    // With two picks the first two sentences are shown, one for each pick: "A good plan." for apt
    // and "No match here." for fitting. The second stays unchanged by its option, so a single
    // changed example is left.
    card.toggle("fitting");
    EXPECT_EQ(card.shownExamples().size(), 2u);
    EXPECT_EQ(card.optionForExample(0), "apt");
    EXPECT_EQ(card.optionForExample(1), "fitting");
    EXPECT_EQ(card.optionForExample(5), "fitting") << "past the picks: the last pick";
    ASSERT_EQ(card.changedExamples().size(), 1u);

    card.selected.clear();
    EXPECT_EQ(card.optionForExample(0), "apt") << "nothing picked: the first option";
    // Exactly one occurrence has wording of its own. Zero goes through the plural form like 12.
    card.cluster.occurrences = 12;
    EXPECT_EQ(card.occurrenceLabel(), "Appears 12 times in your recent dictation");
    card.cluster.occurrences = 0;
    EXPECT_EQ(card.occurrenceLabel(), "Appears 0 times in your recent dictation");
}

TEST(ClusterCardModel, AnAnchoredCardShowsEachPicksOwnSentenceAndItsRegister) {
    // Suggestions, examples and levels run in parallel by position: vivid belongs to the view,
    // pleasant to the chat, and grand has a level but no sentence.
    auto cluster = insightCluster("c", "nice", {"vivid", "pleasant", "grand"},
                                  {{"A nice view.", "nice", std::nullopt}, {"A nice chat.", "nice", "A warm chat."}});
    // This scope is what makes the card anchored. It changes the title, both labels and the
    // badges, and it ties each sentence to one option, where a general card spreads its picks over
    // the sentences.
    cluster.claimScope = "example_only";
    cluster.levels = {"ELEVATED", "everyday", "formal"};
    auto card = ClusterCardView::initial(cluster, false);
    EXPECT_EQ(card.title(), "A sharper word for this sentence");
    EXPECT_EQ(card.occurrenceLabel(), "Just this use of \u201Cnice\u201D \u2014 not everywhere you say it");
    EXPECT_EQ(card.examplesLabel(), "In this sentence");
    EXPECT_EQ(card.registerBadge("vivid"), "elevated") << "levels compare lower-cased";
    EXPECT_EQ(card.registerBadge("pleasant"), "everyday");
    EXPECT_EQ(card.registerBadge("grand"), std::nullopt) << "another register shows no badge";

    // The card opens with vivid; grand joins it, then pleasant pushes vivid out. Grand, at
    // position 2, has no sentence, so the one shown comes from position 1. Index 0 of the shown
    // sentences therefore means pleasant, although the first pick is grand.
    card.toggle("grand");
    card.toggle("pleasant");
    EXPECT_EQ(card.selected, (std::vector<std::string>{"grand", "pleasant"}));
    const auto shown = card.shownExamples();
    ASSERT_EQ(shown.size(), 1u) << "a pick without a sentence at its position adds none";
    EXPECT_EQ(shown[0].before, "A nice chat.");
    EXPECT_EQ(card.optionForExample(0), "pleasant") << "each sentence is rewritten with the pick it belongs to";
    // The fallback differs from the general card's: there an index past the picks gives the last
    // pick, here it gives the first suggestion, even when that is not picked.
    EXPECT_EQ(card.optionForExample(3), "vivid") << "past the picks: the first option";
    const auto insets = card.beforeAfterExamples();
    ASSERT_EQ(insets.size(), 1u);
    EXPECT_TRUE(insets[0].anchored);
    // The pick is "pleasant", but the text says "warm". An anchored inset prefers the rewrite
    // stored with its sentence over putting the option in place of the span.
    EXPECT_EQ(insets[0].after().text.text, "A warm chat.") << "the server's rewrite of that sentence";

    card.selected.clear();
    EXPECT_TRUE(card.shownExamples().empty());
}

// --- The actions ------------------------------------------------------------------------------------

class VocabularyFlowTest : public ::testing::Test {
protected:
    // The clock moves first and the loop runs after it, so work that has come due by the new time
    // is done before the test looks at the section again.
    void advance(Duration by) {
        clock.advance(by);
        mainQueue.runUntilIdle();
    }
    // Joins the points and the caption so that one comparison covers both, and gives no value
    // while no reward is showing.
    std::optional<std::string> pill() const {
        const auto& reward = flow->section().reward;
        if (!reward) return std::nullopt;
        return reward->pointsText() + " " + std::string(reward->caption());
    }

    ManualClock clock;
    RunLoop mainQueue;
    FakeVocabularyActions actions;
    int changes = 0;
    // The clock, the queue, the fake and the counter are declared above because this initialiser
    // hands them to the flow. Members are destroyed in reverse order, so the flow also goes before
    // the things it refers to.
    std::shared_ptr<VocabularyFlow> flow = VocabularyFlow::make(actions, clock, mainQueue, [this] { ++changes; });
    InsightCluster vivid = insightCluster("c1", "nice", {"vivid", "lush"});
};

TEST_F(VocabularyFlowTest, ACommitIsSentOnceAtATimeAndOnlyWithWords) {
    flow->commit(vivid, {});
    EXPECT_TRUE(actions.calls.empty());
    EXPECT_EQ(changes, 0) << "no words: nothing sent, nothing changed";

    // The first call marks c1 as busy. The second commit and the dismissal meet that mark and are
    // dropped, not queued, so they do not go out later when the answer arrives.
    flow->commit(vivid, {"vivid", "lush"});
    flow->commit(vivid, {"vivid"});
    flow->dismiss(vivid);
    EXPECT_EQ(actions.calls, std::vector<std::string>{"commit c1 vivid lush"}) << "a busy cluster takes no second request";
    EXPECT_TRUE(flow->section().busy("c1"));

    // An empty answer means the commit failed. It must clear the busy mark and leave the cluster
    // visible, which the last commit of the test proves by reaching the actions again.
    actions.commits[0](std::nullopt);
    EXPECT_FALSE(flow->section().busy("c1"));
    EXPECT_TRUE(flow->section().hiddenClusterIDs.empty()) << "not committed: the card stays usable";
    EXPECT_EQ(pill(), std::nullopt);
    flow->commit(vivid, {"vivid"});
    EXPECT_EQ(actions.calls.back(), "commit c1 vivid");
}

TEST_F(VocabularyFlowTest, ARewardHidesTheClusterAndShowsItsPointsForTwoPointFourSeconds) {
    const struct {
        std::int64_t awarded;
        bool variety;
        std::optional<std::string> pill;
    } cases[] = {{25, false, "+25 pts Nice pick"}, {30, true, "+30 pts Variety bonus!"}, {0, true, std::nullopt}};
    for (const auto& c : cases) {
        // Each case gets a new flow, since c1 stays hidden and a pill may remain in the old one.
        // The fake is shared by the cases, so its kept callbacks are cleared and index 0 is this
        // case's request. With 0 points awarded the cluster is still hidden, but no pill appears,
        // not even for variety.
        flow = VocabularyFlow::make(actions, clock, mainQueue, [] {});
        actions.commits.clear();
        flow->commit(vivid, {"vivid"});
        actions.commits[0](reward(c.awarded, c.variety));
        EXPECT_TRUE(flow->section().hiddenClusterIDs.contains("c1")) << c.awarded;
        EXPECT_EQ(pill(), c.pill) << c.awarded;
        advance(2399ms);
        EXPECT_EQ(pill(), c.pill) << c.awarded;
        advance(1ms);
        EXPECT_EQ(pill(), std::nullopt) << c.awarded;
    }
}

TEST_F(VocabularyFlowTest, ASecondRewardReplacesTheFirstAndKeepsItsOwnWait) {
    const auto apt = insightCluster("c2", "good", {"apt"});
    flow->commit(vivid, {"vivid"});
    flow->commit(apt, {"apt"});
    actions.commits[0](reward(25));
    advance(1s);
    actions.commits[1](reward(25, true));
    // The moment is kept whole and compared by value, so the checks below notice a cleared reward
    // as well as one that was exchanged.
    const auto second = flow->section().reward;
    EXPECT_EQ(pill(), "+25 pts Variety bonus!");
    // The first pill began at 0 s and the second at 1 s. This step reaches 2.4 s, when the first
    // wait ends, and that must not clear the newer pill. The next two steps reach 3.399 s and 3.4
    // s, the end of the second pill's own 2.4 s.
    advance(1400ms);
    EXPECT_EQ(flow->section().reward, second) << "the first pill's wait leaves the second alone";
    advance(999ms);
    EXPECT_EQ(flow->section().reward, second);
    advance(1ms);
    EXPECT_EQ(pill(), std::nullopt) << "2.4 s after the second appeared";
}

TEST_F(VocabularyFlowTest, ADismissalHidesTheClusterOnlyWhenItWentThrough) {
    flow->dismiss(vivid);
    flow->dismiss(vivid);
    flow->commit(vivid, {"vivid"});
    EXPECT_EQ(actions.calls, std::vector<std::string>{"dismiss c1"});
    // A refused dismissal frees the cluster and keeps it on the page, so it can be tried again.
    // The second try is the fake's callback number 1, because the repeated calls above never
    // reached it.
    actions.dismissals[0](false);
    EXPECT_FALSE(flow->section().busy("c1"));
    EXPECT_FALSE(flow->section().hiddenClusterIDs.contains("c1"));
    flow->dismiss(vivid);
    actions.dismissals[1](true);
    EXPECT_TRUE(flow->section().hiddenClusterIDs.contains("c1"));
    EXPECT_EQ(pill(), std::nullopt) << "a dismissal shows no reward";
}

TEST_F(VocabularyFlowTest, MarksGoOutOneAfterTheOtherWithTheWordsAsStored) {
    const auto good = group({dueReview("Apt", "good"), dueReview("FITTING", "Good")});
    // Both words are hidden at once in lower case, before any answer, while the requests go out
    // one by one with the spelling of the store, "Apt" and then "FITTING".
    flow->markReviewed(good);
    EXPECT_EQ(flow->section().reviewedWords, (std::set<std::string>{"apt", "fitting"}));
    EXPECT_EQ(actions.calls, std::vector<std::string>{"mark Apt"}) << "the next only after the previous answered";

    flow->markReviewed(good);
    flow->markReviewed(group({dueReview("apt", "fine")}));
    EXPECT_EQ(actions.calls.size(), 1u) << "a group whose words are all hidden sends nothing";

    // A failed mark does not stop the chain; the next word is still sent. The words stay hidden
    // until the last answer, since clearing them earlier would bring the card back halfway
    // through.
    actions.marks[0](false);
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"mark Apt", "mark FITTING"}));
    EXPECT_FALSE(flow->section().reviewedWords.empty());
    actions.marks[1](true);
    EXPECT_TRUE(flow->section().reviewedWords.empty()) << "the store's due reviews decide from here";
}

TEST_F(VocabularyFlowTest, AnswersAfterThePageWentChangeNothingButTheMarksStillGoOut) {
    flow->commit(vivid, {"vivid"});
    flow->markReviewed(group({dueReview("apt", "good"), dueReview("fitting", "good")}));
    // Releasing the flow stands for the page going away while a commit and a mark are still open.
    // The answers then arrive without a flow to change, but the chain of marks has to live on by
    // itself, or "fitting" would never be sent.
    flow.reset();
    actions.commits[0](reward(25));
    actions.marks[0](true);
    EXPECT_EQ(actions.calls.back(), "mark fitting");
    actions.marks[1](true);
    // Goes past the 2.4 s of a pill, so a wait started by the late reward would come due here,
    // with the flow already gone.
    advance(3s);
}

TEST_F(VocabularyFlowTest, RemovalRetiresTheWordOnlyWhenConfirmed) {
    const auto item = vocabItem("Über", "nice");
    flow->requestRemoval(item);
    EXPECT_EQ(flow->section().pendingRemoval, item);
    flow->cancelRemoval();
    EXPECT_EQ(flow->section().pendingRemoval, std::nullopt);
    // Confirming after a cancel finds no pending word. The cancel must really empty the field,
    // because confirmRemoval() takes the word from there and not from an argument.
    flow->confirmRemoval();
    EXPECT_TRUE(actions.calls.empty()) << "nothing pending, nothing retired";

    flow->requestRemoval(item);
    flow->confirmRemoval();
    EXPECT_EQ(actions.calls, std::vector<std::string>{"retire Über word"});
    EXPECT_EQ(flow->section().pendingRemoval, std::nullopt) << "the question closes without waiting";
}

} // namespace
} // namespace scrivet
