/*
 * Converts the clean-up host to and from text and JSON and picks the host a routing hint asks for.
 * from_json is strict and throws on an unknown value, whereas fromWire and resolve fall back to
 * the backend function.
 */
#include "ScrivetCore/Model/CleanupRoute.hpp"

#include "ScrivetCore/Model/SonioxRouting.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"

#include <nlohmann/json.hpp>

namespace scrivet {

std::string_view toRaw(CleanupHost host) {
    switch (host) {
    case CleanupHost::supabase: return "supabase";
    case CleanupHost::edge: return "edge";
    }
    return "supabase";
}

template <> std::optional<CleanupHost> fromRaw<CleanupHost>(std::string_view raw) {
    if (raw == "supabase") return CleanupHost::supabase;
    if (raw == "edge") return CleanupHost::edge;
    return std::nullopt;
}

void to_json(nlohmann::json& json, const CleanupHost& host) { json = std::string(toRaw(host)); }

void from_json(const nlohmann::json& json, CleanupHost& host) {
    // The type test comes before get_ref, which throws the library's own error on a non-string, so
    // every bad value ends in the same decoding error.
    const auto parsed = json.is_string() ? fromRaw<CleanupHost>(json.get_ref<const std::string&>()) : std::nullopt;
    if (!parsed) throw ScrivetError::decoding("cleanup host: not \"supabase\" or \"edge\"");
    host = *parsed;
}

const std::string& CleanupHosts::edgeEndpoint() {
    static const std::string endpoint = "https://cleanup.scrivet.app/api/enhance";
    return endpoint;
}

CleanupHost CleanupHosts::fromWire(const nlohmann::json* value) {
    if (value != nullptr && value->is_string() && value->get_ref<const std::string&>() == "edge") return CleanupHost::edge;
    return CleanupHost::supabase;
}

CleanupHost CleanupHosts::resolve(const std::optional<SonioxRoutingHint>& hint, Date now) {
    if (!hint) return CleanupHost::supabase;
    // A hint expiring exactly now no longer holds. One that holds but names no host still gives
    // the backend function.
    if (hint->expiresAt > now) return hint->cleanupHostWire.value_or(CleanupHost::supabase);
    return CleanupHost::supabase;
}

} // namespace scrivet
