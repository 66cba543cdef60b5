#pragma once
// A first-in first-out queue over one buffer that grows and never shrinks: once it has held n items,
// holding n again allocates nothing (a deque frees and allocates blocks as it moves along). The
// executor's queue and the serial queues use it, so that waking a warm queue allocates nothing.

#include <cstddef>
#include <utility>
#include <vector>

namespace scrivet::detail {

template <class T>
class FifoRing {
public:
    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }
    void push_back(T value) {
        if (count_ == slots_.size()) grow();
        slots_[(head_ + count_) % slots_.size()] = std::move(value);
        ++count_;
    }
    // The oldest item, moved out; its slot is left empty. Only when not empty.
    T pop_front() {
        T value = std::move(slots_[head_]);
        slots_[head_] = T();
        head_ = (head_ + 1) % slots_.size();
        --count_;
        return value;
    }
    // The oldest item. Only when not empty.
    const T& front() const { return slots_[head_]; }
    // The item `i` places after the oldest. Only below size().
    const T& operator[](std::size_t i) const { return slots_[(head_ + i) % slots_.size()]; }
    template <class F>
    void forEach(F visit) {
        for (std::size_t i = 0; i < count_; ++i) visit(slots_[(head_ + i) % slots_.size()]);
    }
    template <class F>
    void forEach(F visit) const {
        for (std::size_t i = 0; i < count_; ++i) visit(slots_[(head_ + i) % slots_.size()]);
    }
    void clear() {
        while (!empty()) pop_front();
    }

private:
    void grow() {
        std::vector<T> bigger(slots_.empty() ? 16 : slots_.size() * 2);
        for (std::size_t i = 0; i < count_; ++i) bigger[i] = std::move(slots_[(head_ + i) % slots_.size()]);
        slots_.swap(bigger);
        head_ = 0;
    }
    std::vector<T> slots_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

} // namespace scrivet::detail
