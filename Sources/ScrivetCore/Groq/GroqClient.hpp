#pragma once
// The batch API client's reply helpers, shared by every plain request-and-reply caller: the status
// check and the reader of a verbose transcription reply. (The batch client itself lives beside them.)

#include "ScrivetCore/Model/Transcription.hpp"
#include "ScrivetCore/Net/HttpClient.hpp"

#include <string_view>

namespace scrivet::GroqClient {

// Returns when the reply's status is 2xx. Throws ScrivetError network "no HTTP response" when there
// is no reply (null), and ScrivetError http with the status and the body (empty unless valid UTF-8)
// otherwise.
void validate(const HttpResponseHead* response, std::string_view data);

// Reads a verbose transcription object. Throws ScrivetError decoding "transcription response was
// not JSON" when the body is not JSON or not an object; every other deviation reads as missing.
Transcription parseTranscription(std::string_view body);

} // namespace scrivet::GroqClient
