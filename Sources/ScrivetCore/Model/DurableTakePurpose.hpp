#pragma once
// Why a take is captured, and which purposes keep a journal and an outbox across a relaunch.

#include "ScrivetCore/Support/RawValue.hpp"

#include <array>
#include <optional>
#include <string_view>

namespace scrivet {

enum class DurableTakePurpose { normal, slate, command, onboarding };
inline constexpr std::array<DurableTakePurpose, 4> allDurableTakePurposes{
    DurableTakePurpose::normal, DurableTakePurpose::slate, DurableTakePurpose::command, DurableTakePurpose::onboarding};
std::string_view toRaw(DurableTakePurpose purpose);
template <> std::optional<DurableTakePurpose> fromRaw<DurableTakePurpose>(std::string_view raw);
// Only these takes get a journal and an outbox.
bool survivesRelaunch(DurableTakePurpose purpose);

} // namespace scrivet
