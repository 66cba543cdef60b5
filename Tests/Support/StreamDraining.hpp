#pragma once
// Reads a stream to its end: every element, then the error it ended with, if any.

#include "ScrivetCore/Support/Concurrency.hpp"

#include <exception>
#include <vector>

namespace scrivet::test {

template <class T>
struct Drained {
    std::vector<T> items;
    std::exception_ptr error;

    // The error rethrown as E, or nothing when the stream ended otherwise.
    template <class E>
    std::optional<E> errorAs() const {
        if (!error) return std::nullopt;
        try {
            std::rethrow_exception(error);
        } catch (const E& e) {
            return e;
        } catch (...) {
            return std::nullopt;
        }
    }
};

template <class T>
Drained<T> drain(AsyncStream<T>& stream) {
    Drained<T> result;
    try {
        while (auto item = stream.next()) result.items.push_back(std::move(*item));
    } catch (...) {
        result.error = std::current_exception();
    }
    return result;
}

template <class T>
Drained<T> drain(AsyncStream<T>&& stream) {
    return drain(stream);
}

} // namespace scrivet::test
