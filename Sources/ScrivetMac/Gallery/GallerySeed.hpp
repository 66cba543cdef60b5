#pragma once
// The gallery's demonstration data, written through the stores' ordinary operations so that every
// page and card has something to show: dictionary terms of both kinds, three recent dictations,
// twelve weeks of daily activity, a display name, word-choice insights, reviews due, vocabulary and
// its progress, remembered facts in each state; and the Slate notes of the dashboard and Slate modes.
// Every date comes from `now`; nothing is fixed to a calendar date except two facts' evidence times.
// This is not the "--demo" launch's smaller set (DemoScript).
//
// Thread safety: main thread only, like the stores.

#include "ScrivetCore/Support/Date.hpp"
#include "ScrivetCore/Support/Uuid.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

class AppStore;
class SlateNotesStore;

namespace GallerySeed {

// The activity: `days` whole days back from today, every day whose remainder by `quietEvery` is
// `quietRemainder` left without activity; words = (37 × days mod 360) + 40, spoken at 2.1 words a
// second.
inline constexpr int activityDays = 84;
inline constexpr int quietEvery = 9;
inline constexpr int quietRemainder = 4;
inline constexpr double wordsPerSecond = 2.1;
// The words of the day `daysBack` days ago; 0 for a quiet day.
std::int64_t activityWords(int daysBack);

// The names the demonstration data is made of.
inline constexpr std::string_view displayName = "Jordan Ellis";
inline constexpr std::string_view madeUpWord = "Quillory";
inline constexpr std::string_view learnedName = "Maren Okafor";
inline constexpr std::string_view placeholderEmail = "jordan@example.com";

// Steps 1 to 10 into the application store; a failed write is logged by the store and ignored.
void seed(AppStore& store, Date now);

// The dashboard mode's note: a three-line Standup note with a dictated sentence appended.
void seedDashboardNotes(SlateNotesStore& slate);

// The Slate mode's library: a pinned Standup note filed in "Work" with the dictation appended, a
// caught note and an archived "Q1 retro" note. The id of the note that received the dictation.
Uuid seedSlateNotes(SlateNotesStore& slate);

} // namespace GallerySeed

} // namespace scrivet
