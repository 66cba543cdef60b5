#pragma once
// Helpers shared by the writer's sources.

namespace scrivet::CaptureJournalWriterDetail {
inline constexpr const char* recipeMismatch = "capture recovery recipe is missing or mismatched";
} // namespace scrivet::CaptureJournalWriterDetail
