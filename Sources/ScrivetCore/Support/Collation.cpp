/*
 * Orders strings by the default locale's ICU collation, ignoring case but not accents. The
 * constructor builds one collator, which compare() and sortKey() both consult, so keys sort as
 * direct comparisons do. When that collator is missing or ICU reports an error, they turn to the
 * lower-cased text.
 */
#include "ScrivetCore/Support/Collation.hpp"

#include "ScrivetCore/Support/Text.hpp"

#include <unicode/coll.h>
#include <unicode/locid.h>

#include <cstdint>

namespace scrivet::Text {

struct CaseInsensitiveOrder::Impl {
    std::unique_ptr<icu::Collator> collator;
};

CaseInsensitiveOrder::CaseInsensitiveOrder() : impl_(std::make_unique<Impl>()) {
    UErrorCode status = U_ZERO_ERROR;
    // The C and POSIX locales state no preference; their collation orders by code point and so would
    // not ignore case. The root collation serves them.
    icu::Locale locale = icu::Locale::getDefault();
    if (std::string_view(locale.getVariant()) == "POSIX") locale = icu::Locale::getRoot();
    impl_->collator.reset(icu::Collator::createInstance(locale, status));
    // A null collator marks the failure for the other methods, which test it before each use.
    if (U_FAILURE(status)) {
        impl_->collator.reset();
        return;
    }
    // Secondary strength drops the case level and keeps accents: "Abc" equals "abc", while "e" and
    // "é" differ.
    impl_->collator->setStrength(icu::Collator::SECONDARY);
}

CaseInsensitiveOrder::CaseInsensitiveOrder(const CaseInsensitiveOrder& other) : impl_(std::make_unique<Impl>()) {
    // A source without a collator yields a copy without one, so both fall back alike.
    if (other.impl_->collator) impl_->collator.reset(other.impl_->collator->clone());
}

CaseInsensitiveOrder::~CaseInsensitiveOrder() = default;

int CaseInsensitiveOrder::compare(std::string_view a, std::string_view b) const {
    if (impl_->collator) {
        UErrorCode status = U_ZERO_ERROR;
        const auto order = impl_->collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                                        icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
        if (U_SUCCESS(status)) return static_cast<int>(order);
    }
    return lowercased(a).compare(lowercased(b));
}

std::string CaseInsensitiveOrder::sortKey(std::string_view s) const {
    if (!impl_->collator) return lowercased(s);
    const icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    // A first guess at the size: "abc" gets 3 * 3 + 16 = 25 bytes.
    std::string key(static_cast<std::size_t>(text.length()) * 3 + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        // ICU returns the full length needed, terminating zero included, even when the buffer is
        // too small, so the second attempt has the exact size.
        const int32_t needed = impl_->collator->getSortKey(text, reinterpret_cast<std::uint8_t*>(key.data()),
                                                           static_cast<int32_t>(key.size()));
        if (needed <= 0) break;
        if (static_cast<std::size_t>(needed) <= key.size()) {
            key.resize(static_cast<std::size_t>(needed) - 1); // without its terminating zero
            return key;
        }
        key.assign(static_cast<std::size_t>(needed), '\0');
    }
    return lowercased(s);
}

const CaseInsensitiveOrder& CaseInsensitiveOrder::shared() {
    // Built on first use, so later changes of the default locale do not affect it.
    static const CaseInsensitiveOrder order;
    return order;
}

} // namespace scrivet::Text
