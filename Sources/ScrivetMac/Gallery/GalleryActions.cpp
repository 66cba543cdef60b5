/*
 * Answers the dashboard calls that need more than an inline reply, with no engine or account
 * behind them. Completions run before the call returns.
 */
#include "ScrivetMac/Gallery/GalleryActions.hpp"

#include "ScrivetMac/Gallery/GallerySeed.hpp"

#include "ScrivetCore/Support/Concurrency.hpp"

#include <exception>

namespace scrivet {

std::optional<std::string> GalleryDashboardActions::accountEmail() const {
    return std::string(GallerySeed::placeholderEmail);
}

void GalleryDashboardActions::fetchFixSuggestions(const DictionaryFixOwner&,
                                                  DashboardEngine::FixSuggestionsCompletion done) const {
    // The empty result comes with a cancellation error, so the completion still runs exactly once.
    done({}, std::make_exception_ptr(CancellationError()));
}

void GalleryDashboardActions::answerFixSuggestion(const std::string&, DictionaryFixAnswer, const DictionaryFixOwner&,
                                                  DashboardEngine::FixAnswerCompletion done) {
    done({}, std::make_exception_ptr(CancellationError()));
}

void GalleryDashboardActions::inert(std::string_view action) {
    // The set's transparent comparator finds the view without building a string; a second "copy"
    // stops here.
    if (logged_.contains(action)) return;
    logged_.emplace(action);
    log_.notice("gallery: " + std::string(action) + " does nothing here");
}

} // namespace scrivet
