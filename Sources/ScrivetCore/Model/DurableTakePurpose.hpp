#pragma once
// Why a take is captured.

namespace scrivet {

enum class DurableTakePurpose { normal, slate, command, onboarding };

} // namespace scrivet
