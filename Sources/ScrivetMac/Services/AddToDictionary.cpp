/*
 * Turns the gate's verdict on a text into one toast, and touches the store only for an accepted
 * term that the dictionary lacks. The accepted verdict is the final else branch, so a new verdict
 * type without its own branch would land there.
 */
#include "ScrivetMac/Services/AddToDictionary.hpp"

#include "ScrivetCore/Model/EntryID.hpp"
#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetMac/Services/ServiceTermGate.hpp"

#include <type_traits>
#include <variant>

namespace scrivet::AddToDictionary {

void commit(const std::optional<std::string>& text, AppStore& store, const ShowToast& toast) {
    const auto verdict = ServiceTermGate::validate(text);
    std::visit(
        [&](const auto& outcome) {
            using Outcome = std::decay_t<decltype(outcome)>;
            if constexpr (std::is_same_v<Outcome, ServiceTermGate::Verdict::Empty>) {
                toast(std::string(nothingToAddMessage), std::string(nothingToAddSymbol));
            } else if constexpr (std::is_same_v<Outcome, ServiceTermGate::Verdict::TooLong>) {
                toast(std::string(tooLongMessage), std::string(tooLongSymbol));
            } else {
                // Whatever its provenance, score or variants, an entry of the same id stays as it is.
                if (const auto existing = store.dictionary.value()[EntryID::forTerm(outcome.term)]) {
                    // Shows the stored spelling, not the selected one: selecting "api" when "API"
                    // is stored quotes "API".
                    toast("“" + existing->canonical + "” is already in your dictionary", std::string(alreadyThereSymbol));
                    return;
                }
                // Reached only when the lookup found nothing, so an existing entry is not
                // overwritten.
                store.addManualTerm(outcome.term, {}, false);
                toast("Added “" + outcome.term + "” to dictionary", std::string(addedSymbol));
            }
        },
        verdict.value);
}

} // namespace scrivet::AddToDictionary
