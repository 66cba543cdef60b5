#pragma once
// Reading a clean-up answer, shared by the batch API client and the backend's clean-up stream: the
// text of an error answer, and the events of a streamed one.

#include "ScrivetCore/Model/EnhancementProvider.hpp"
#include "ScrivetCore/Net/HttpClient.hpp"

#include <cstddef>
#include <string>

namespace scrivet::CleanupStreamReading {

// An error answer's text keeps whole lines until it is longer than this many characters.
inline constexpr std::size_t errorBodyCharacters = 2000;
// No more than this many bytes of an error answer are read, however its lines run.
inline constexpr std::size_t maximumErrorBodyBytes = 64 * 1024;

// The lines of an error answer (line ends removed) joined without separator, until the text is
// longer than errorBodyCharacters or the body ends; bytes that are not UTF-8 become U+FFFD. Reads
// the body by pieces, at most maximumErrorBodyBytes of it. Read failures are thrown.
std::string errorBodyText(HttpResponseStream& body);

// Reads the answer line by line through a fresh SSEParser, yielding its events in order, then the
// events of its finish(). After each line a stopped `token` ends the read with ScrivetError
// cancelled. Parser and read failures are thrown unchanged.
void forwardEvents(HttpResponseStream& body, const StreamContinuation<EnhancementEvent>& out, const CancelToken& token);

} // namespace scrivet::CleanupStreamReading
