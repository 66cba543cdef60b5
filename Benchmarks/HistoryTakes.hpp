/*
 * Fills a list of history items by cycling through eight cleaned texts and eight raw ones, with
 * the remaining fields derived from the item's index. Apart from the random ids, the same count
 * and time give the same list, so runs search the same texts. Some words occur in one form only:
 * "argo cd" stands in a raw text, where the cleaned one has "ArgoCD".
 */
#pragma once
// Realistic takes for the history's benchmarks, newest first, a minute apart: accented names, e-mail
// addresses, versioned products, acronyms, and raw transcripts that differ from the cleaned text; a
// third of them inserted into an application.

#include "ScrivetCore/Store/HistoryItem.hpp"

#include <array>
#include <string>
#include <vector>

namespace scrivet::bench {

inline std::vector<HistoryItem> historyTakes(std::size_t count, Date now) {
    const std::array<const char*, 8> cleaned = {
        "Send the Q3 roadmap to Zoë Müller at zoe.muller@example.com before Friday.",
        "Kubernetes 1.29 upgrade is scheduled for Tuesday; ping José García if the ArgoCD sync fails.",
        "Réserver le train pour Kraków avec Renée et François, départ 8 h 15.",
        "Invoice İstanbul office for the PostgreSQL 16 migration — 12,500 € net.",
        "Dr. Åsa Lindqvist moved the MRI review to 3:30 PM in Göteborg.",
        "Remind Dvořák that the iOS 17.4 build needs the new APNs certificate.",
        "Buy oat milk, espresso beans and the Björk vinyl for Saturday.",
        "Ask São Paulo team whether the SOC 2 audit covers the S3 buckets.",
    };
    const std::array<const char*, 8> raw = {
        "um send the q three roadmap to zoe muller at zoe dot muller at example dot com before friday",
        "kubernetes one twenty nine upgrade is scheduled for tuesday ping jose garcia if the argo cd sync fails",
        "reserver le train pour cracovie avec renee et francois depart huit heures quinze",
        "invoice istanbul office for the postgres sixteen migration twelve thousand five hundred euros net",
        "doctor asa lindqvist moved the m r i review to three thirty pm in gothenburg",
        "remind dvorak that the i o s seventeen four build needs the new a p n s certificate",
        "buy oat milk espresso beans and the bjork vinyl for saturday",
        "ask sao paulo team whether the sock two audit covers the s three buckets",
    };
    std::vector<HistoryItem> items(count);
    for (std::size_t i = 0; i < count; ++i) {
        auto& item = items[i];
        item.id = Uuid::random();
        // The index in brackets keeps the cleaned texts distinct although the sentences repeat
        // after eight items.
        item.cleaned = std::string(cleaned[i % cleaned.size()]) + " (" + std::to_string(i) + ")";
        // The raw text moves on by one more with each round of eight, so the pairs vary: item 0
        // has cleaned 0 with raw 0, item 8 has cleaned 0 with raw 1. The pairing repeats after 64
        // items.
        item.raw = raw[(i + i / cleaned.size()) % raw.size()];
        item.usedLLM = i % 7 != 0;
        item.date = now - std::chrono::minutes(i);
        // Runs from 3 to 42 and starts over after 40 items.
        item.duration = 3.0 + double(i % 40);
        if (i % 3 == 0) item.appName = "Slack";
    }
    return items;
}

} // namespace scrivet::bench
