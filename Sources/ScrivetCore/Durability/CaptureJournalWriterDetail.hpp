#pragma once
// Helpers shared by the writer's sources.

#include <exception>
#include <string>

namespace scrivet::CaptureJournalWriterDetail {
// The status text of a failure: the text form of a ScrivetError, else what() of the exception.
std::string rendering(const std::exception_ptr& error);
inline constexpr const char* recipeMismatch = "capture recovery recipe is missing or mismatched";
} // namespace scrivet::CaptureJournalWriterDetail
