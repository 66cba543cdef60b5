// The opaque device-pair key: its digest, recomputed by Python's hashlib, and its salt.

#include "ScrivetCore/Audio/OpaqueDeviceKey.hpp"
#include "ScrivetCore/Support/Uuid.hpp"

#include "Support/ChildProcess.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace scrivet {
namespace {

// The user defaults' salt entry in memory, counting what the key asks of it.
class MemorySaltStore final : public OpaqueDeviceKey::SaltStore {
public:
    // A default-constructed store holds no entry, which differs from one holding an empty string;
    // the tests use both as starting points.
    explicit MemorySaltStore(std::optional<std::string> salt = std::nullopt) : salt_(std::move(salt)) {}
    std::optional<std::string> read() override {
        // Counts before the throw, so a failed read is still recorded as an attempt.
        ++reads;
        if (failReads) throw std::runtime_error("defaults unreadable");
        const std::lock_guard lock(mutex_);
        return salt_;
    }
    void write(const std::string& salt) override {
        ++writes;
        const std::lock_guard lock(mutex_);
        salt_ = salt;
    }
    // Lets a test inspect the salt without raising `reads`, so the counts reflect only the key's
    // own calls. It returns a copy taken under the lock.
    std::optional<std::string> stored() {
        const std::lock_guard lock(mutex_);
        return salt_;
    }
    void erase() {
        const std::lock_guard lock(mutex_);
        salt_.reset();
    }

    // Atomic because they are incremented outside the mutex.
    std::atomic<int> reads = 0;
    std::atomic<int> writes = 0;
    // A plain bool read without the lock, so set it before any other thread can call `read()`.
    bool failReads = false;

private:
    std::mutex mutex_;
    std::optional<std::string> salt_;
};

// Twelve hex digits are the first 48 bits of the digest, the same cut as `[:12]` in the Python
// script.
bool isLowerHex(const std::string& key) {
    return key.size() == 12 && key.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(OpaqueDeviceKey, PythonHashlibComputesTheSameKeys) {
    if (testsupport::runPythonSource("print(1)").status != 0) GTEST_SKIP() << "python3 is not available";
    // The last two rows share a salt but hash different input: two empty components still add two
    // separators, while an empty list leaves the salt alone. That list is spelled `json::array()`
    // because a bare `{}` would become null.
    const nlohmann::json table = nlohmann::json::array({
        {{"salt", "3F2504E0-4F89-41D3-9A0C-0305E82C3301"}, {"components", {"none", "none"}}},
        {{"salt", "3F2504E0-4F89-41D3-9A0C-0305E82C3301"}, {"components", {"BuiltInMicrophoneDevice", "70-26-05-AA-BB-CC:input"}}},
        {{"salt", "3F2504E0-4F89-41D3-9A0C-0305E82C3301"}, {"components", {"alsa_input.pci-0000_00_1f.3.analog-stereo",
                                                                           "bluez_input.Jabra_Évolve2_65 (名前)"}}},
        {{"salt", "8A7B6C5D-0000-4000-8000-000000000000"}, {"components", {"", ""}}},
        {{"salt", "8A7B6C5D-0000-4000-8000-000000000000"}, {"components", nlohmann::json::array()}},
    });
    // The raw string leaves `\x01` for Python to interpret. The salt comes first in the join, and
    // non-ASCII names are hashed as their UTF-8 bytes.
    const std::string script = R"(
import hashlib, json, sys
for row in json.load(open(sys.argv[1], encoding='utf-8')):
    joined = '\x01'.join([row['salt']] + row['components'])
    print(hashlib.sha256(joined.encode('utf-8')).hexdigest()[:12])
)";
    const std::string python = testsupport::runPythonChecker(script, table.dump());
    std::string ours;
    for (const auto& row : table) {
        const std::string key = OpaqueDeviceKey::keyWithSalt(row["salt"].get<std::string>(), row["components"].get<std::vector<std::string>>());
        EXPECT_TRUE(isLowerHex(key)) << key;
        // Python's `print` ends each key with a newline, so the same is added here to compare the
        // whole output, row order and count included.
        ours += key + "\n";
    }
    EXPECT_EQ(python, ours);
}

TEST(OpaqueDeviceKey, TheStoredSaltKeepsKeysAcrossLaunchesAndANewOneChangesThem) {
    auto store = std::make_shared<MemorySaltStore>("3F2504E0-4F89-41D3-9A0C-0305E82C3301");
    const std::vector<std::string> pair{"BuiltIn", "Headset"};
    // Each temporary instance stands for one launch; only the shared store outlives it.
    const std::string first = OpaqueDeviceKey(store).key(pair);
    EXPECT_EQ(first, OpaqueDeviceKey::keyWithSalt("3F2504E0-4F89-41D3-9A0C-0305E82C3301", pair));
    EXPECT_EQ(OpaqueDeviceKey(store).key(pair), first) << "the next launch";
    EXPECT_EQ(store->writes.load(), 0);

    store->erase();
    OpaqueDeviceKey fresh(store);
    const std::string renewed = fresh.key(pair);
    EXPECT_NE(renewed, first);
    // Asserted rather than expected, since the lines below dereference the optional.
    ASSERT_TRUE(store->stored());
    EXPECT_EQ(store->stored()->size(), 36u);
    const auto parsed = Uuid::parse(*store->stored());
    ASSERT_TRUE(parsed);
    // Parsing and printing again must give back the same text, so a lower-case salt would fail
    // here.
    EXPECT_EQ(*store->stored(), parsed->uppercaseString()) << "an upper-case UUID";
    EXPECT_EQ(renewed, OpaqueDeviceKey::keyWithSalt(*store->stored(), pair));
    EXPECT_NE(fresh.key({"none", "none"}), renewed);
    EXPECT_TRUE(isLowerHex(fresh.key({"none", "none"})));
    // Two temporaries and `fresh` make three, although `fresh` has produced several keys by now.
    EXPECT_EQ(store->reads.load(), 3) << "each instance reads the salt once";
}

TEST(OpaqueDeviceKey, AnEmptyOrUnreadableSaltIsMadeAnewAndTheKeyIsStillProduced) {
    auto empty = std::make_shared<MemorySaltStore>("");
    const std::string key = OpaqueDeviceKey(empty).key({"a", "b"});
    ASSERT_TRUE(empty->stored());
    EXPECT_EQ(empty->stored()->size(), 36u);
    EXPECT_EQ(key, OpaqueDeviceKey::keyWithSalt(*empty->stored(), {"a", "b"}));

    // The entry has a value, but `read()` throws before returning it, so the key must come from a
    // newly made salt.
    auto broken = std::make_shared<MemorySaltStore>("kept");
    broken->failReads = true;
    OpaqueDeviceKey unreadable(broken);
    const std::string made = unreadable.key({"a", "b"});
    EXPECT_TRUE(isLowerHex(made));
    EXPECT_EQ(unreadable.key({"a", "b"}), made) << "the made salt serves the whole process";

    // Without any store a key must still come out.
    EXPECT_TRUE(isLowerHex(OpaqueDeviceKey(nullptr).key({"a", "b"})));
}

TEST(OpaqueDeviceKey, ThreadsAskingAtOnceShareOneSalt) {
    // Starts without a salt, so the threads compete to create it as well as to read it.
    auto store = std::make_shared<MemorySaltStore>();
    OpaqueDeviceKey keys(store);
    // Sized up front so that each thread assigns its own element and the vector never reallocates.
    std::vector<std::string> seen(8);
    std::vector<std::thread> threads;
    // `i` is captured by value because the loop goes on changing it while the threads run.
    for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = keys.key({"BuiltIn", "Headset"}); });
    // All threads must finish before the counts and `seen` are examined.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(store->writes.load(), 1);
    EXPECT_EQ(store->reads.load(), 1);
    for (const auto& key : seen) EXPECT_EQ(key, seen.front());
}

} // namespace
} // namespace scrivet
