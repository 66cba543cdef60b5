#pragma once
// Joins the transcripts of consecutive chunks of a take. Chunks share a short stretch of audio, so
// the last words of one transcript often come back at the start of the next; the repetition (two
// words or more, compared without case and punctuation) is removed before the next is appended.
//
// Thread safety: pure functions; callable from any thread.

#include <cstdint>
#include <string>
#include <vector>

namespace scrivet::ChunkTranscriptAssembler {

// The trimmed, non-blank texts in order, each appended without the longest run of at most
// `maxOverlapWords` words that repeats the end of the text so far.
std::string join(const std::vector<std::string>& texts, std::int64_t maxOverlapWords);

} // namespace scrivet::ChunkTranscriptAssembler
