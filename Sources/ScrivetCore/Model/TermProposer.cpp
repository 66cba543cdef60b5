#include "ScrivetCore/Model/TermProposer.hpp"

namespace scrivet {

std::string_view toRaw(ProposerVerdict verdict) {
    switch (verdict) {
    case ProposerVerdict::accepted: return "accepted";
    case ProposerVerdict::deny: return "deny";
    case ProposerVerdict::silence: return "silence";
    }
    return "silence";
}

template <> std::optional<ProposerVerdict> fromRaw<ProposerVerdict>(std::string_view raw) {
    if (raw == "accepted") return ProposerVerdict::accepted;
    if (raw == "deny") return ProposerVerdict::deny;
    if (raw == "silence") return ProposerVerdict::silence;
    return std::nullopt;
}

} // namespace scrivet
