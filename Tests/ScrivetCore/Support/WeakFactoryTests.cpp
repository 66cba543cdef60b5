#include "ScrivetCore/Support/WeakFactory.hpp"

#include "ScrivetCore/Support/WorkQueue.hpp"

#include "Support/KitTesting.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace scrivet {
namespace {

struct Owner {
    int value = 7;
    WeakFactory<Owner> weak{this};
};

TEST(WeakFactory, AHandleAnswersItsOwnerUntilItsGenerationEnds) {
    struct Row {
        const char* name;
        std::function<void(std::unique_ptr<Owner>&)> between; // after the first handle is made
        bool firstValid;
        bool laterValid; // a handle made after `between` (the owner kept)
    };
    const Row rows[] = {
        {"nothing", [](auto&) {}, true, true},
        {"invalidate", [](auto& owner) { owner->weak.invalidate(); }, false, true},
        {"invalidate twice", [](auto& owner) { owner->weak.invalidate(), owner->weak.invalidate(); }, false, true},
        {"end", [](auto& owner) { owner->weak.end(); }, false, false},
        {"end then invalidate", [](auto& owner) { owner->weak.end(), owner->weak.invalidate(); }, false, false},
        {"destroyed", [](auto& owner) { owner.reset(); }, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto owner = std::make_unique<Owner>();
        Owner* const address = owner.get();
        const WeakRef<Owner> first = owner->weak.weak();
        const WeakRef<Owner> copy = first;
        ASSERT_EQ(first.get(), address);
        row.between(owner);
        EXPECT_EQ(first.get() != nullptr, row.firstValid);
        EXPECT_EQ(static_cast<bool>(copy), row.firstValid);
        if (!owner) continue;
        const WeakRef<Owner> later = owner->weak.weak();
        EXPECT_EQ(later.get() != nullptr, row.laterValid);
        if (row.laterValid) {
            EXPECT_EQ(later->value, 7);
        }
    }
    EXPECT_EQ(WeakRef<Owner>().get(), nullptr);
}

// State that lives on a serial queue and is destroyed elsewhere: it ends its handles on the queue
// first, so work posted from other threads finds it either whole or gone, never half destroyed.
struct QueueOwner {
    explicit QueueOwner(SerialQueue& queue) : queue(queue), weak(this, queue) {}
    ~QueueOwner() {
        queue.sync([this] { weak.end(); });
    }
    SerialQueue& queue;
    std::vector<int> seen;
    WeakFactory<QueueOwner> weak;
};

TEST(WeakFactory, WorkPostedFromOtherThreadsFindsTheOwnerWholeOrGone) {
    SerialQueue queue("com.scrivet.test.weak");
    auto owner = std::make_unique<QueueOwner>(queue);
    std::atomic<int> found{0};
    std::atomic<int> missed{0};
    auto postFrom = [&](int threads, int each, WeakRef<QueueOwner> handle) {
        std::vector<std::thread> posters;
        for (int t = 0; t < threads; ++t) {
            posters.emplace_back([&, handle, t] {
                for (int i = 0; i < each; ++i) {
                    queue.post([&, handle, t] {
                        if (QueueOwner* alive = handle.get()) {
                            alive->seen.push_back(t);
                            ++found;
                        } else {
                            ++missed;
                        }
                    });
                }
            });
        }
        for (auto& poster : posters) poster.join();
    };
    const WeakRef<QueueOwner> handle = owner->weak.weak();
    postFrom(4, 250, handle);
    owner.reset(); // waits on the queue for the work posted before it, then ends the handles there
    EXPECT_EQ(found.load(), 1000);
    postFrom(4, 250, handle);
    queue.sync([] {});
    EXPECT_EQ(found.load(), 1000);
    EXPECT_EQ(missed.load(), 1000);
}

#if !defined(NDEBUG) && !defined(__SANITIZE_THREAD__)
// Checked in debug and sanitizer builds (a death test's fork is not supported under ThreadSanitizer).
TEST(WeakFactoryDeathTest, AHandleAskedOffItsOwnersSequenceAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Owner owner;
    const WeakRef<Owner> handle = owner.weak.weak();
    EXPECT_DEATH(std::thread([&] { (void)handle.get(); }).join(), "WeakRef::get");
    SerialQueue queue("com.scrivet.test.weak-death");
    QueueOwner onQueue(queue);
    EXPECT_DEATH((void)onQueue.weak.weak().get(), "WeakRef::get");
    EXPECT_DEATH(onQueue.weak.invalidate(), "WeakFactory::invalidate");
}
#endif

} // namespace
} // namespace scrivet
