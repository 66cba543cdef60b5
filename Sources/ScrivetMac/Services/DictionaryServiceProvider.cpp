/*
 * Takes the text during the call and leaves the dictionary change to a task on the main queue. The
 * task holds a weak pointer to the provider and reaches the store and the toast through it.
 */
#include "ScrivetMac/Services/DictionaryServiceProvider.hpp"

#include "Platform/PrimarySelection/PrimarySelection.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <optional>
#include <utility>

namespace scrivet {

DictionaryServiceProvider::DictionaryServiceProvider(AppStore& store, PrimarySelection& selection, MainQueue& mainQueue,
                                                     ShowToast toast)
    : store_(store), selection_(selection), mainQueue_(mainQueue), toast_(std::move(toast)), sequence_(mainQueue),
      weak_(this, mainQueue) {}

DictionaryServiceProvider::~DictionaryServiceProvider() = default;

void DictionaryServiceProvider::addToDictionary(const std::string& text) {
    sequence_.assertOnSequence("DictionaryServiceProvider::addToDictionary");
    // Read now: the selection may change before the commit runs.
    std::optional<std::string> selected = text.empty() ? selection_.plainText() : std::optional<std::string>(text);
    // The task owns its text, so the caller's string may go. A missing selection is posted too and
    // ends in the nothing-to-add toast.
    mainQueue_.post([weak = weak_.weak(), selected = std::move(selected)] {
        if (auto* self = weak.get()) AddToDictionary::commit(selected, self->store_, self->toast_);
    });
}

} // namespace scrivet
