/*
 * Describes the admission answer as a variant of five distinct structs, each carrying only the
 * data that its case needs. Code that reads it has to pick the active alternative first.
 */
#pragma once
// The backend's answer to the admission of a realtime take.

#include "ScrivetCore/Model/ASRRouteSnapshot.hpp"

#include <cstdint>
#include <string>
#include <variant>

namespace scrivet {

namespace SonioxAdmission {
struct Soniox { ASRRouteSnapshot snapshot; bool operator==(const Soniox&) const = default; };
struct GroqBatch { std::string reason; bool operator==(const GroqBatch&) const = default; };
// This delay is named in milliseconds and the one in Unavailable in seconds, so two seconds is
// 2000 here and 2 there.
struct RetryLater { std::int64_t afterMs = 0; bool operator==(const RetryLater&) const = default; };
struct Unavailable { std::int64_t retryAfterSeconds = 0; bool operator==(const Unavailable&) const = default; };
struct Completed { bool operator==(const Completed&) const = default; };
} // namespace SonioxAdmission
using SonioxAdmissionOutcome = std::variant<SonioxAdmission::Soniox, SonioxAdmission::GroqBatch,
                                            SonioxAdmission::RetryLater, SonioxAdmission::Unavailable,
                                            SonioxAdmission::Completed>;

} // namespace scrivet
