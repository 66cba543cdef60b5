/*
 * Fills an application store and a Slate notes store with made-up but consistent content for the
 * gallery. The main entry point takes one `now`, formats it once, and hands both forms to helpers
 * that each cover one area: history, activity, insights and coaching. The pieces refer to each
 * other, since the names and words in the dictionary come back in the dictations, reviews and
 * facts. The two note seeds work on the notes store alone and share the same dictated sentence and
 * checklist line.
 */
#include "ScrivetMac/Gallery/GallerySeed.hpp"

#include "ScrivetMac/Demo/DemoMode.hpp"

#include "ScrivetCore/Dashboard/Insights.hpp"
#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Store/SlateNotesStore.hpp"
#include "ScrivetCore/Support/Json.hpp"

#include <chrono>
#include <optional>
#include <utility>

namespace scrivet {

namespace GallerySeed {

namespace {

// Both note seeds append this sentence together with its raw form below, so the dashboard and
// Slate modes show the same dictation.
constexpr std::string_view dictation = "Remember to send the invoice before Friday.";
constexpr std::string_view dictationRaw = "remember to send the invoice before friday";
constexpr std::string_view checklistReminder = "- [ ] email Priya about the beta";

// Each pair is the raw text, then the corrected one. The raw texts match the dictionary that
// seed() writes first: "terra form" and "marin okafor" are the variants given there for Terraform
// and Maren Okafor. A change to one side should be carried over to the other.
void addHistory(AppStore& store, Date now) {
    const std::vector<std::pair<DemoScript::HistoryText, std::string>> rows{
        {{"lets ship the new dictation feature to kubernetes today",
          "Let's ship the new dictation feature to Kubernetes today."}, "Slack"},
        {{"send the report on postgres and terra form to the team",
          "Send the report on Postgres and Terraform to the team."}, "Mail"},
        {{"meeting with marin okafor at three about the roadmap",
          "Meeting with Maren Okafor at 3 about the roadmap."}, "Notes"},
    };
    for (const auto& [text, appName] : rows) DemoData::addHistoryRow(store, text, appName, now);
}

void addActivity(AppStore& store, Date now) {
    // Counts from 83 days back down to 0, so the days are recorded oldest first and end with
    // today. Days 4, 13, 22 and so on up to 76 are quiet, which leaves 75 of the 84 with activity.
    for (int daysBack = activityDays - 1; daysBack >= 0; --daysBack) {
        const std::int64_t words = activityWords(daysBack);
        if (words == 0) continue;
        // Calendar days, not 24-hour steps: across a change of the clocks each still lands on its day.
        const auto day = store.calendar().addingDays(now, -daysBack);
        // The calendar may give no date; that day is then left out and the loop goes on with the
        // next.
        if (!day) continue;
        // The speaking time follows from the word count: 40 words at 2.1 a second make about 19
        // seconds.
        store.recordDictationStats(words, double(words) / wordsPerSecond, *day);
    }
}

InsightCluster cluster(std::string id, std::string weak, std::vector<std::string> suggested, std::string rationale,
                       std::int64_t occurrences, std::vector<InsightExample> examples) {
    InsightCluster value;
    value.id = std::move(id);
    value.weak = std::move(weak);
    value.suggested = std::move(suggested);
    value.rationale = std::move(rationale);
    value.occurrences = occurrences;
    value.examples = std::move(examples);
    // Kind and removability are the same for every cluster built here, so they are set in this one
    // place and not passed in.
    value.clusterKind = "overused";
    value.removable = false;
    return value;
}

void addInsights(AppStore& store, const std::string& nowText) {
    InsightSet set;
    // Both times are the seeding time, so the insights count as generated now from everything up
    // to now.
    set.generatedAt = nowText;
    set.sourceThrough = nowText;
    set.clusters = {
        cluster("c1", "get", {"obtain", "secure"}, "A sharper verb than the catch-all \u201cget.\u201d", 12,
                {{"I need to get the latest numbers before the call.", "get",
                  "I need to obtain the latest numbers before the call."},
                 {"Can you get everyone on the same page first?", "get",
                  "Can you secure everyone on the same page first?"}}),
        cluster("c2", "good", {"solid", "clear", "effective"},
                "\u201cGood\u201d is doing a lot of work \u2014 a sharper word lands harder.", 14,
                {{"The demo went really good this week.", "good", "The demo went really solid this week."},
                 {"That's a good point to build on.", "good", "That's a solid point to build on."}}),
    };
    store.insights.set(std::move(set));
}

// `span` is the part of `sentence` that the new word would replace, so it has to occur there
// letter for letter. The last field is the seeding time for every review.
ReviewItem review(std::string word, std::string replaces, std::string sentence, std::string span, std::int64_t stage,
                  const std::string& nowText) {
    return {std::move(word), std::move(replaces), std::move(sentence), std::move(span), stage, nowText};
}

VocabItem vocab(std::string word, std::string replaces, VocabStatus status, const std::string& nowText) {
    VocabItem item;
    item.word = std::move(word);
    item.replaces = std::move(replaces);
    item.status = status;
    item.kind = "word";
    item.committedAt = nowText;
    // Only an adopted word gets the times of its adoption and last sighting; a committed one keeps
    // the defaults of both.
    if (status == VocabStatus::adopted) {
        item.adoptedAt = nowText;
        item.lastSeenAt = nowText;
    }
    return item;
}

SupabaseSync::UserFact fact(std::string id, std::string category, std::string text, std::string status,
                            std::int64_t confidence, std::vector<SupabaseSync::UserFact::Evidence> evidence) {
    return {std::move(id), std::move(category), std::move(text), std::move(status), confidence, std::move(evidence)};
}

// Replaces four published values of the store outright. "obtain", "compelling" and "precise" stand
// both in the reviews and in the vocabulary with the same replaced word; "vivid" is in the reviews
// alone.
void addCoaching(AppStore& store, Date now, const std::string& nowText) {
    store.dueReviews.set({
        review("compelling", "good", "The results were good this quarter.", "good", 1, nowText),
        review("obtain", "get", "I need to get the files first.", "get", 2, nowText),
        review("precise", "exact", "Give me the exact figure.", "exact", 1, nowText),
        review("vivid", "good", "That was a good way to put it.", "good", 0, nowText),
    });
    store.vocabulary.set({
        vocab("obtain", "get", VocabStatus::committed, nowText),
        vocab("compelling", "good", VocabStatus::committed, nowText),
        vocab("precise", "exact", VocabStatus::adopted, nowText),
        vocab("leverage", "use", VocabStatus::adopted, nowText),
        vocab("robust", "strong", VocabStatus::adopted, nowText),
    });
    // The last action is put in the week of `now`, so the streak keeps its place relative to the
    // current date whenever the gallery is opened.
    store.vocabProgress.set({.points = 145, .streakWeeks = 3, .bestStreak = 5, .lastActionWeek = weekFloor(now)});
    // The confidence of each fact equals the number of its evidence entries: 1, 3, 2 and 1. An
    // entry may carry a source alone, with its quote and time left empty. The first fact repeats
    // the display name that the profile gets.
    store.userFacts.set(std::vector<SupabaseSync::UserFact>{
        fact("f1", "identity", "Name: " + std::string(displayName), "pinned", 1, {{"display-name", {}, {}}}),
        fact("f2", "person", "Family: Daughter Nora", "active", 3,
             {{"x:a", "I need to pick Nora up from daycare at five.", "2026-07-01T12:00:00Z"},
              {"h:b", {}, {}},
              {"h:c", {}, {}}}),
        fact("f3", "project", "Founder of: Brightwell Labs", "active", 2, {{"h:d", {}, {}}, {"h:e", {}, {}}}),
        fact("f4", "person", "Sister: Ilse (spelling unconfirmed)", "proposed", 1,
             {{"x:f", "My sister Ilse is visiting next week.", "2026-07-04T12:00:00Z"}}),
    });
}

} // namespace

std::int64_t activityWords(int daysBack) {
    // The test for a negative day has to be explicit: in C++ the remainder of -1 is negative, so
    // -1 would pass the quiet-day test and give 3 words.
    if (daysBack < 0 || daysBack % quietEvery == quietRemainder) return 0;
    // Gives 40 to 399 words with no random source, so each run shows the same chart. Today gives
    // 40; ten days back gives 370 mod 360 + 40 = 50.
    return (37 * std::int64_t(daysBack)) % 360 + 40;
}

// The dictionary goes in before the history and the activity. The same `now` and its text form
// serve all steps, so the entries made in one run agree on the time.
void seed(AppStore& store, Date now) {
    const std::string nowText = Iso8601::format(now);
    store.addManualTerm("Kubernetes", {"hubernitz"}, false);
    store.addManualTerm(std::string(madeUpWord), {}, false);
    DemoData::addLearnedTerms(store,
                              {{std::string(learnedName), {"marin okafor"}, 0.82},
                               {"Postgres", {}, 0.74},
                               {"Terraform", {"terra form"}, 0.69}},
                              now);
    addHistory(store, now);
    addActivity(store, now);
    store.applyUserProfile(UserProfile{std::string(displayName), ""});
    addInsights(store, nowText);
    addCoaching(store, now, nowText);
}

void seedDashboardNotes(SlateNotesStore& slate) {
    const Uuid note = slate.newNote();
    slate.update(note, "# Standup\n- ship the Dashboard\n" + std::string(checklistReminder));
    slate.rename(note, "Standup");
    // Goes to whichever note is active at this point, so it has to follow newNote().
    slate.appendDictation(std::string(dictation), std::string(dictationRaw), slate.activeNoteID());
}

// The order of the steps decides where things land: the dictation goes in while the Standup note
// is the active one, and the caught text and the retro note come after it.
Uuid seedSlateNotes(SlateNotesStore& slate) {
    const Uuid standup = slate.newNote();
    slate.update(standup, "# Standup\n- ship the Slate panel\n- review the bias sweep\n" +
                              std::string(checklistReminder) +
                              "\n---\nLatency is fine; accuracy still needs the dictionary pass.");
    slate.rename(standup, "Standup");
    slate.setPinned(standup, true);
    // The returned id names the note that took the text. It is used below to file that note under
    // "Work", and it is what the caller gets back.
    const Uuid dictated = slate.appendDictation(std::string(dictation), std::string(dictationRaw), slate.activeNoteID());
    slate.capture("This dictation couldn't be inserted into the focused app.");
    const std::string work = slate.createCollection("Work");
    slate.moveToCollection(dictated, work);
    const Uuid retro = slate.newNote();
    slate.update(retro, "Last quarter's retro \u2014 done.");
    slate.rename(retro, "Q1 retro");
    slate.setArchived(retro, true);
    return dictated;
}

} // namespace GallerySeed

} // namespace scrivet
