// The routing cache kept until the realtime route's own: the latest hint answers only for its account,
// a newer one replaces it, a wipe forgets it; the breaker never opens.

#include "ScrivetMac/Sync/SonioxRoutingMemoryCache.hpp"

#include "ScrivetCore/Support/Json.hpp"

#include <gtest/gtest.h>

namespace scrivet::synctest {
namespace {

SonioxRoutingHint hintFor(const std::string& account, std::int64_t version) {
    return SonioxRoutingHint::make(true, version, *Iso8601::parse("2026-03-01T13:00:00Z"), account, true, true,
                                   SonioxFirstStreamContextMode::none, CleanupHost::supabase, {});
}

TEST(SonioxRoutingMemoryCacheTest, AnswersTheLatestHintForItsAccountOnly) {
    SonioxRoutingMemoryCache cache;
    EXPECT_FALSE(cache.hint("user-1").has_value());
    cache.store(hintFor("user-1", 1));
    cache.store(hintFor("user-1", 2));
    EXPECT_EQ(cache.hint("user-1")->configVersion, 2);
    EXPECT_FALSE(cache.hint("user-2").has_value());
    EXPECT_FALSE(cache.hint("").has_value());
    cache.store(hintFor("user-2", 5));
    EXPECT_FALSE(cache.hint("user-1").has_value());
    cache.wipe();
    EXPECT_FALSE(cache.hint("user-2").has_value());
}

TEST(SonioxRoutingMemoryCacheTest, TheBreakerNeverOpens) {
    SonioxRoutingMemoryCache cache;
    const auto now = *Iso8601::parse("2026-03-01T12:00:00Z");
    const auto session = cache.beginBreakerSession("user-1", "GEN");
    ASSERT_TRUE(session.has_value());
    cache.recordProviderTerminal("insufficient_balance", *session, now);
    EXPECT_FALSE(cache.providerDegraded("user-1", "GEN", now));
    EXPECT_FALSE(cache.beginBreakerSession("", "GEN").has_value());
    EXPECT_NE(cache.beginBreakerSession("user-1", "GEN")->epoch, session->epoch);
}

} // namespace
} // namespace scrivet::synctest
