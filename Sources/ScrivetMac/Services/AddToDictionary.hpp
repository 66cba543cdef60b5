#pragma once
// Adds a selected word or short phrase to the user dictionary as the user's own term and tells the
// outcome in a toast. The Services entry (DictionaryServiceProvider) and the command bar's
// "Add to Dictionary" action both end here, so both give the same checks, result and toasts.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace scrivet {

class AppStore;

// Shows a toast: its message and the name of its symbol.
using ShowToast = std::function<void(const std::string& message, const std::string& symbol)>;

namespace AddToDictionary {

inline constexpr std::string_view nothingToAddMessage = "Nothing to add — select a word or short phrase";
inline constexpr std::string_view nothingToAddSymbol = "character.book.closed";
inline constexpr std::string_view tooLongMessage = "Too long — select a word or short phrase (max 4 words)";
inline constexpr std::string_view tooLongSymbol = "exclamationmark.triangle.fill";
inline constexpr std::string_view alreadyThereSymbol = "checkmark.circle";
inline constexpr std::string_view addedSymbol = "checkmark";

// Runs the selection through ServiceTermGate. Empty or too long: only the toast saying so. A term
// whose entry id ("term:" + the term lower-cased) is already in the dictionary: the toast quotes that
// entry's canonical form and nothing changes. Otherwise the store adds it (no variants, not pinned;
// the store writes and announces it) and the toast says it was added. Main thread only.
void commit(const std::optional<std::string>& text, AppStore& store, const ShowToast& toast);

} // namespace AddToDictionary
} // namespace scrivet
