/*
 * Turns a take's identity into JSON and back, and counts which takes are held so that others can
 * ask before touching them. acquire() raises the count of a key and hands out a Lease; releasing
 * or destroying the Lease reaches drop() through a weak pointer and lowers it again, while
 * isExcluded() reads the same map. Both sides build their key with keyFor(), so they agree on the
 * spelling of path and ID. The durability switches ignore their arguments and answer true.
 */
#include "ScrivetCore/Durability/DurableTakeIdentity.hpp"

#include "ScrivetCore/Support/Text.hpp"

#include <nlohmann/json.hpp>

namespace scrivet {

DurableTakeIdentity::DurableTakeIdentity(std::string ownerID_, std::string sessionGeneration_, std::string_view takeID_,
                                         DurableTakePurpose purpose_, std::int64_t recipeVersion_, std::string localDay_,
                                         Date createdAt_)
    : ownerID(std::move(ownerID_)), sessionGeneration(std::move(sessionGeneration_)), takeID(Text::lowercased(takeID_)),
      purpose(purpose_), recipeVersion(recipeVersion_), localDay(std::move(localDay_)),
      createdAt(std::chrono::floor<std::chrono::seconds>(createdAt_)) {}

void to_json(Json& j, const DurableTakeIdentity& identity) {
    j = Json::object();
    j["createdAt"] = Iso8601::format(identity.createdAt);
    j["localDay"] = identity.localDay;
    j["ownerID"] = identity.ownerID;
    j["purpose"] = std::string(toRaw(identity.purpose));
    j["recipeVersion"] = identity.recipeVersion;
    j["sessionGeneration"] = identity.sessionGeneration;
    j["takeID"] = identity.takeID;
}

void from_json(const Json& j, DurableTakeIdentity& identity) {
    JsonField::requireObject(j, "DurableTakeIdentity");
    identity.ownerID = JsonField::string(j, "ownerID");
    identity.sessionGeneration = JsonField::string(j, "sessionGeneration");
    identity.takeID = JsonField::string(j, "takeID");
    // An unknown purpose fails the whole decode instead of leaving the default in place, which
    // would pass the take off as a normal one.
    const auto purpose = fromRaw<DurableTakePurpose>(JsonField::string(j, "purpose"));
    if (!purpose) throw ScrivetError::decoding("purpose: unknown durable take purpose");
    identity.purpose = *purpose;
    identity.recipeVersion = JsonField::integer(j, "recipeVersion");
    identity.localDay = JsonField::string(j, "localDay");
    identity.createdAt = JsonField::date(j, "createdAt");
}

// --- CaptureRecoveryExclusionFence -------------------------------------------------------------------

CaptureRecoveryExclusionFence::Lease::Lease(std::weak_ptr<CaptureRecoveryExclusionFence> fence, Key key)
    : fence_(std::move(fence)), key_(std::move(key)) {}

CaptureRecoveryExclusionFence::Lease::~Lease() { release(); }

// The flag flips under the lease's own lock, so of several calls, the destructor's included, one
// reaches drop(). That lock is let go first, so it is not held while the fence takes its own.
void CaptureRecoveryExclusionFence::Lease::release() {
    {
        std::lock_guard lock(lock_);
        if (released_) return;
        released_ = true;
    }
    if (auto fence = fence_.lock()) fence->drop(key_);
}

// The private constructor rules out make_shared, yet a shared_ptr must own the object because
// acquire() hands weak_from_this() to its leases.
std::shared_ptr<CaptureRecoveryExclusionFence> CaptureRecoveryExclusionFence::create() {
    return std::shared_ptr<CaptureRecoveryExclusionFence>(new CaptureRecoveryExclusionFence());
}

CaptureRecoveryExclusionFence& CaptureRecoveryExclusionFence::shared() {
    static const std::shared_ptr<CaptureRecoveryExclusionFence> instance = create();
    return *instance;
}

CaptureRecoveryExclusionFence::Key CaptureRecoveryExclusionFence::keyFor(const std::filesystem::path& rootURL,
                                                                         std::string_view takeID) {
    // Purely textual: /a/b/../takes/ becomes /a/takes, but symbolic links are not resolved, so
    // callers must name a root the same way. A bare / keeps its slash.
    auto normal = rootURL.lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return Key{normal, Text::lowercased(takeID)};
}

std::unique_ptr<CaptureRecoveryExclusionFence::Lease>
CaptureRecoveryExclusionFence::acquire(const std::filesystem::path& rootURL, std::string_view takeID) {
    auto key = keyFor(rootURL, takeID);
    {
        std::lock_guard lock(lock_);
        ++counts_[key];
    }
    return std::make_unique<Lease>(weak_from_this(), std::move(key));
}

bool CaptureRecoveryExclusionFence::isExcluded(const std::filesystem::path& rootURL, std::string_view takeID) const {
    const auto key = keyFor(rootURL, takeID);
    std::lock_guard lock(lock_);
    const auto found = counts_.find(key);
    return found != counts_.end() && found->second > 0;
}

// Two leases on one key count 2: the first drop leaves 1 and the take stays excluded, the second
// erases the entry.
void CaptureRecoveryExclusionFence::drop(const Key& key) {
    std::lock_guard lock(lock_);
    const auto found = counts_.find(key);
    if (found == counts_.end()) return;
    if (found->second > 1)
        --found->second;
    else
        counts_.erase(found);
}

bool WeakConnectivityDurability::isEnabled(const std::map<std::string, std::string>&, const Json&) { return true; }
bool WeakConnectivityDurability::shouldDrainExisting(const std::map<std::string, std::string>&, const Json&) {
    return true;
}

} // namespace scrivet
