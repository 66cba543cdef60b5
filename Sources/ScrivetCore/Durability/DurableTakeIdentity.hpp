#pragma once
// Who a durable take is, why it was recorded, the fence that keeps crash recovery away from takes
// this process still records, and the switches of durable capture.

#include "ScrivetCore/Model/DurableTakePurpose.hpp"
#include "ScrivetCore/Support/Date.hpp"
#include "ScrivetCore/Support/Json.hpp"
#include "ScrivetCore/Support/RawValue.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace scrivet {

struct DurableTakeIdentity {
    std::string ownerID;
    std::string sessionGeneration;
    std::string takeID;
    DurableTakePurpose purpose = DurableTakePurpose::normal;
    std::int64_t recipeVersion = 1;
    std::string localDay;
    Date createdAt{};

    DurableTakeIdentity() = default;
    // Stores `takeID` lower-cased and `createdAt` cut to whole seconds: the files keep whole seconds,
    // so an identity made here equals the one read back.
    DurableTakeIdentity(std::string ownerID, std::string sessionGeneration, std::string_view takeID,
                        DurableTakePurpose purpose, std::int64_t recipeVersion, std::string localDay, Date createdAt);
    bool operator==(const DurableTakeIdentity&) const = default;
};
// Decoding keeps every text exactly as read.
void to_json(Json& j, const DurableTakeIdentity& identity);
void from_json(const Json& j, DurableTakeIdentity& identity);

// Keeps crash recovery away from takes that this process records.
//
// Thread safety: every member may be called from any thread; a lease may outlive its fence.
class CaptureRecoveryExclusionFence : public std::enable_shared_from_this<CaptureRecoveryExclusionFence> {
public:
    struct Key {
        std::string rootPath; // lexically normal, without a trailing slash
        std::string takeID;   // lower-cased
        auto operator<=>(const Key&) const = default;
    };
    class Lease {
    public:
        Lease(std::weak_ptr<CaptureRecoveryExclusionFence> fence, Key key);
        ~Lease();
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        // Ends the exclusion; idempotent.
        void release();

    private:
        std::mutex lock_;
        std::weak_ptr<CaptureRecoveryExclusionFence> fence_;
        Key key_;
        bool released_ = false;
    };

    static std::shared_ptr<CaptureRecoveryExclusionFence> create();
    static CaptureRecoveryExclusionFence& shared();

    std::unique_ptr<Lease> acquire(const std::filesystem::path& rootURL, std::string_view takeID);
    bool isExcluded(const std::filesystem::path& rootURL, std::string_view takeID) const;
    static Key keyFor(const std::filesystem::path& rootURL, std::string_view takeID);

private:
    CaptureRecoveryExclusionFence() = default;
    void drop(const Key& key);
    mutable std::mutex lock_;
    std::map<Key, std::int64_t> counts_;
};

// The switches of durable capture and of the drain of takes already on disk: both always on.
namespace WeakConnectivityDurability {
inline constexpr std::string_view defaultsKey = "velmora.weakConnectivityDurability.v1";
inline constexpr bool releaseAdmissionEnabled = true;
inline constexpr bool releaseDrainEnabled = true;
bool isEnabled(const std::map<std::string, std::string>& environment, const Json& defaults);
bool shouldDrainExisting(const std::map<std::string, std::string>& environment, const Json& defaults);
} // namespace WeakConnectivityDurability

} // namespace scrivet
