#pragma once
// The current locale's case-insensitive order (accents still count), as a sorted list of names shows
// it, over ICU. Falls back to the order of the lower-cased bytes when no collator can be built.
//
// Thread safety: a collator serves one thread at a time. A copy is a cheap clone sharing its tables,
// so each sort works on its own copy of the shared one.

#include <memory>
#include <string>
#include <string_view>

namespace scrivet::Text {

class CaseInsensitiveOrder {
public:
    CaseInsensitiveOrder();
    CaseInsensitiveOrder(const CaseInsensitiveOrder& other);
    CaseInsensitiveOrder& operator=(const CaseInsensitiveOrder&) = delete;
    ~CaseInsensitiveOrder();

    // Negative, zero or positive as `a` sorts before, with or after `b`.
    int compare(std::string_view a, std::string_view b) const;
    // A key whose bytes compare (as unsigned bytes) as `s` does under compare(): sort by keys made
    // once, and nothing is collated again.
    std::string sortKey(std::string_view s) const;

    static const CaseInsensitiveOrder& shared();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace scrivet::Text
