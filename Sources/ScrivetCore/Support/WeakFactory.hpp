#pragma once
// Weak handles to an object that lives on one sequence (the main thread, or a serial queue): work
// posted back to the object carries a WeakRef and does nothing once the object has gone.

#include "ScrivetCore/Support/SequenceChecker.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

namespace scrivet {

template <class T>
class WeakFactory;

// A handle that answers the object while it lives, and null once its factory was invalidated or
// destroyed. Ask it (get(), the bool test, ->) only on the object's sequence: there the answer holds
// until the code that asked returns, since the object dies only on its sequence.
//
// Thread safety: a handle may be copied, moved and dropped on any thread, and carried to another; it
// is asked on the object's sequence only (asserted in debug and sanitizer builds).
template <class T>
class WeakRef {
public:
    WeakRef() = default;

    T* get() const {
        if (!flag_) return nullptr;
        flag_->sequence.assertOnSequence("WeakRef::get");
        const auto current = flag_->generation.load(std::memory_order_acquire);
        return current == generation_ && current != ended ? target_ : nullptr;
    }
    explicit operator bool() const { return get() != nullptr; }
    T* operator->() const { return get(); }

private:
    friend class WeakFactory<T>;
    // Shared by the factory and its handles: a handle is valid while the generation it was made in
    // is the current one. The factory's end moves the generation to one no handle has.
    struct Flag {
        explicit Flag(const WorkQueue* queue) : sequence(queue ? SequenceChecker(*queue) : SequenceChecker()) {}
        const SequenceChecker sequence;
        std::atomic<std::uint64_t> generation{0};
    };
    static constexpr std::uint64_t ended = ~std::uint64_t{0};

    WeakRef(std::shared_ptr<const Flag> flag, std::uint64_t generation, T* target)
        : flag_(std::move(flag)), generation_(generation), target_(target) {}

    std::shared_ptr<const Flag> flag_;
    std::uint64_t generation_ = 0;
    T* target_ = nullptr;
};

// Hands out WeakRefs to its owner. Make it the owner's last member, so that it is destroyed first and
// every handle is null before any other member goes: posted work then finds nothing half torn down.
//
// The factory is bound to the owner's sequence: the thread that makes it, or the queue given (an
// object whose state lives on a SerialQueue). It is invalidated there, by invalidate() or by its
// destructor; an owner destroyed elsewhere invalidates first on its queue (SerialQueue::sync) and
// then lets the factory go. invalidate() drops the handles made so far; handles made after it are
// valid, which serves an owner that abandons the work it posted (a new take, a closed panel) and
// carries on.
//
// Thread safety: weak() may be called from any thread; invalidate() and the destructor, unless the
// factory was invalidated already, on the bound sequence only (asserted in debug and sanitizer builds).
template <class T>
class WeakFactory {
    using Flag = typename WeakRef<T>::Flag;

public:
    // Bound to the calling thread.
    explicit WeakFactory(T* owner) : owner_(owner), flag_(std::make_shared<Flag>(nullptr)) {}
    // Bound to `sequence`, which must outlive every handle asked on it.
    WeakFactory(T* owner, const WorkQueue& sequence) : owner_(owner), flag_(std::make_shared<Flag>(&sequence)) {}
    ~WeakFactory() {
        if (flag_->generation.load(std::memory_order_acquire) != WeakRef<T>::ended) end();
    }
    WeakFactory(const WeakFactory&) = delete;
    WeakFactory& operator=(const WeakFactory&) = delete;

    WeakRef<T> weak() const { return WeakRef<T>(flag_, flag_->generation.load(std::memory_order_acquire), owner_); }

    // Every handle made so far answers null from now on; later ones are valid.
    void invalidate() {
        flag_->sequence.assertOnSequence("WeakFactory::invalidate");
        const auto current = flag_->generation.load(std::memory_order_acquire);
        if (current != WeakRef<T>::ended) flag_->generation.store(current + 1, std::memory_order_release);
    }
    // Every handle, made so far or later, answers null: what the destructor does, for an owner that
    // must do it on its sequence before it is destroyed elsewhere.
    void end() {
        flag_->sequence.assertOnSequence("WeakFactory::end");
        flag_->generation.store(WeakRef<T>::ended, std::memory_order_release);
    }

private:
    T* const owner_;
    const std::shared_ptr<Flag> flag_;
};

} // namespace scrivet
