// The pending fix suggestions the backend sends, and the card's state driven by them.
//
// Input: a JSON body of rows, then a NUL byte, then a script of operations (one byte each, with the
// live owner, the owner carried and the status picked by the following bytes). Invariants: reading
// never throws; an accepted row keeps its "id" and "canonical" texts and the kind its key names;
// the state never shows items to another owner, holds nothing without an owner, keeps its items in
// the loaded order, sets `busyID` only through `begin` and frees it in `finish`, writes only its two
// notes, and a reply of another owner changes nothing but the binding.

#include "FuzzSupport.hpp"

#include "ScrivetCore/Dashboard/DictionaryFixSuggestions.hpp"

#include "ScrivetCore/AccountData/SupabaseSync.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

using namespace scrivet;

namespace {

std::optional<std::string> textAt(const nlohmann::json& row, const char* key) {
    const auto it = row.find(key);
    if (it == row.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

void checkRow(const nlohmann::json& row, const std::optional<DictionaryFixSuggestion>& read) {
    if (!read) return;
    Fuzz::check(textAt(row, "id") == read->id && textAt(row, "canonical") == read->canonical, "id or canonical changed");
    const auto kind = row.find("kind");
    const std::string word = kind == row.end() || kind->is_null() ? "spelling" : kind->get<std::string>();
    if (const auto* spelling = std::get_if<DictionaryFixSuggestion::Spelling>(&read->kind))
        Fuzz::check(word == "spelling" && textAt(row, "fixed") == spelling->fixed, "a spelling not read from its row");
    else if (const auto* duplicate = std::get_if<DictionaryFixSuggestion::Duplicate>(&read->kind))
        Fuzz::check(word == "duplicate" && textAt(row, "duplicate_of") == duplicate->of, "a duplicate not read from its row");
    else
        Fuzz::check(word == "everyday", "an everyday word of another kind");
}

// The items are the loaded list with some left out, in its order.
bool keepsOrder(const std::vector<DictionaryFixSuggestion>& items, const std::vector<DictionaryFixSuggestion>& loaded) {
    auto at = loaded.begin();
    for (const auto& item : items) {
        at = std::find(at, loaded.end(), item);
        if (at == loaded.end()) return false;
        ++at;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto bytes = Fuzz::bytesOf(data, size);
    const auto split = bytes.find('\0');
    const auto body = bytes.substr(0, split);
    const auto script = split == std::string_view::npos ? std::string_view{} : bytes.substr(split + 1);

    std::vector<DictionaryFixSuggestion> list;
    for (const auto& row : Fuzz::mustSucceed("reading rows", [&] { return SupabaseSync::readRows(body); })) {
        const auto read = Fuzz::mustSucceed("reading a row", [&] { return SupabaseSync::fixSuggestion(row); });
        checkRow(row, read);
        if (read) list.push_back(*read);
    }

    const std::array<std::optional<DictionaryFixOwner>, 3> owners = {
        std::nullopt, DictionaryFixOwner{"u-1", "G-1"}, DictionaryFixOwner{"u-1", "G-2"}};
    const std::array<std::optional<std::string>, 4> statuses = {std::nullopt, "stale", "Stale", "accepted"};
    auto pick = [&](std::size_t& at) { return at < script.size() ? static_cast<std::uint8_t>(script[at++]) : 0; };
    auto idAt = [&](std::uint8_t n) { return list.empty() ? std::string("none") : list[n % list.size()].id; };

    DictionaryFixSuggestionsState state;
    std::vector<DictionaryFixSuggestion> lastLoaded;
    for (std::size_t at = 0; at < script.size() && at < 4096;) {
        const auto op = pick(at);
        const auto& live = owners[pick(at) % owners.size()];
        const auto& from = owners[1 + pick(at) % 2];
        const auto id = idAt(pick(at));
        const auto busyBefore = state.busyID;
        DictionaryFixSuggestionsState bound = state;
        bound.bind(live);
        switch (op % 5) {
        case 0: state.bind(live); break;
        case 1:
            if (state.loaded(list, *from, live)) lastLoaded = list;
            break;
        case 2: {
            const auto owner = state.begin(id, live);
            Fuzz::check(!owner || (owner == state.owner && state.busyID == id && !bound.busyID), "begin answered wrongly");
            if (!owner) Fuzz::check(state == bound, "a refused begin changed the state");
            break;
        }
        case 3: {
            const auto outcome = state.finish(id, statuses[pick(at) % statuses.size()], *from, live);
            if (outcome == DictionaryFixSuggestionsState::Finish::dropped)
                Fuzz::check(state == bound, "a dropped reply changed the state");
            else
                Fuzz::check(state.busyID != id, "a finished answer stays busy");
            break;
        }
        default: state.removeStale(id, *from, live); break;
        }
        Fuzz::check(state.owner == live, "the state is not bound to the live owner");
        if (!state.owner) Fuzz::check(state == DictionaryFixSuggestionsState{}, "state held without an owner");
        Fuzz::check(state.visibleItems(owners[(op / 5) % owners.size()]).empty() ||
                        state.owner == owners[(op / 5) % owners.size()],
                    "items shown to another owner");
        Fuzz::check(!state.busyID || state.busyID == busyBefore || op % 5 == 2, "busy set outside begin");
        Fuzz::check(keepsOrder(state.items, lastLoaded) || state.items.empty(), "items out of the loaded order");
        for (const auto& [key, note] : state.notes)
            Fuzz::check(note == DictionaryFixSuggestionsState::staleNote || note == DictionaryFixSuggestionsState::errorNote,
                        "a note of another text");
    }
    return 0;
}
