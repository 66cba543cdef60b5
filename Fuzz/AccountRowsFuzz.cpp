// The lenient row readers of the account tables on arbitrary server bytes: a reply never fails to
// read, every row either yields a record or is left out, and what is read writes back into a row
// that reads again; also the storage-delete rule on any body.

#include "ScrivetCore/AccountData/HistoryRecord.hpp"
#include "ScrivetCore/AccountData/SupabaseSync.hpp"
#include "ScrivetCore/Net/SupabaseStorageDeleteResponse.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

// libFuzzer calls this once per input; a broken rule ends in abort(), which it reports as a crash
// along with the bytes that caused it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace scrivet;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // A fixed time instead of the clock lets a failing input replay the same way.
    const Date now = Date{} + std::chrono::seconds(1'700'000'000);
    try {
        RestDelta pulled;
        // The rows are parsed once and then offered to the readers of every table, so each reader
        // also meets rows shaped for another one.
        pulled.rows = SupabaseSync::readRows(bytes);
        const auto dictionary = SupabaseSync::delta(pulled, now);
        // Checks only that the rewritten row is accepted, not that the second entry equals the
        // first.
        for (const auto& entry : dictionary.entries)
            if (!SupabaseSync::entry(SupabaseSync::row(entry), now)) std::abort();
        const auto history = SupabaseSync::historyDelta(pulled, now);
        for (const auto& record : history.records) {
            if (!SupabaseSync::historyRecord(SupabaseSync::historyRow(record), now)) std::abort();
            (void)SupabaseSync::historyRowFingerprint(record);
        }
        // Merging a list with itself must not grow it: two records merged with the same two may
        // give two or fewer, but four would abort.
        const auto merged = HistoryMerge::merge(history.records, history.records, {}, {});
        if (merged.size() > history.records.size()) std::abort();
        const auto clips = SupabaseSync::clipsDelta(pulled, now);
        for (const auto& clip : clips.clips)
            if (!SupabaseSync::clipRecord(SupabaseSync::clipRow(clip), now)) std::abort();
        const auto notes = SupabaseSync::slateDelta(pulled, now);
        (void)SlateMerge::merge(notes.notes, notes.notes, notes.deletedIDs, {});
        (void)SupabaseSync::slateCollectionDelta(pulled, now);
        const auto metas = SupabaseSync::slateMetaDelta(pulled.rows, std::nullopt, now);
        (void)SlateMetaMerge::merge(metas.metas, metas.metas);
        // The results are dropped here, as no record is a valid outcome; what counts is that no
        // reader throws.
        for (const auto& row : pulled.rows) {
            (void)SupabaseSync::usageDay(row);
            (void)SupabaseSync::userFact(row);
            (void)SupabaseSync::insightSet(row);
            (void)SupabaseSync::cluster(row);
            (void)SupabaseSync::example(row);
            (void)SupabaseSync::vocabItem(row);
            (void)SupabaseSync::reviewItem(row);
            (void)SupabaseSync::fixSuggestion(row);
            (void)SupabaseSync::reward(row);
        }
        (void)SupabaseStorageDeleteResponse::isSuccessOrMissing(400, bytes);
    } catch (...) {
        // Catches exceptions of any type, so a parse error that escapes a reader counts as a
        // failure too.
        std::abort();
    }
    return 0;
}
