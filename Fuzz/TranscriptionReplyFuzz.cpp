// The transcription reply reader and the durable reply helpers on arbitrary server bytes: every
// failure is one of the reader's decoding errors, a result survives its stored form unchanged,
// and the Retry-After and error-code readers never fail.

#include "ScrivetCore/Model/ASRRetryClassifier.hpp"
#include "ScrivetCore/Backend/BackendProvider.hpp"
#include "ScrivetCore/Groq/GroqClient.hpp"
#include "ScrivetCore/Model/DurableOutbox.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

[[noreturn]] void violated() { std::abort(); }

void check(bool holds) {
    if (!holds) violated();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace scrivet;
    const std::string_view body(reinterpret_cast<const char*>(data), size);

    try {
        const Transcription transcription = BackendProvider::readTranscriptionReply(body);
        check(Text::trimmed(transcription.text) == transcription.text);
        check(transcription.words.size() <= size && transcription.segments.size() <= size);
        // What the outbox stores reads back as the same result.
        const DurableASRResultSnapshot snapshot(transcription);
        check(DurableASRResultSnapshot::decode(snapshot.encoded()) == snapshot);
    } catch (const ScrivetError& error) {
        check(error == ScrivetError::decoding("transcription response was not JSON") ||
              error == ScrivetError::decoding("transcription response is too large"));
    } catch (...) {
        violated();
    }

    try {
        const Date now = Date{} + std::chrono::seconds(1767225600);
        if (auto seconds = ASRRetryClassifier::parseRetryAfter(std::string(body), now))
            check(*seconds >= 1 && *seconds <= 86'400);
        (void)ASRRetryClassifier::structuredErrorCode(body);
        HttpResponseHead head;
        head.status = 500;
        try {
            GroqClient::validate(&head, body);
            violated();
        } catch (const ScrivetError& error) {
            const auto* http = error.as<ScrivetError::Http>();
            check(http != nullptr && http->status == 500 && Text::isValidUTF8(http->body));
        }
    } catch (...) {
        violated();
    }
    return 0;
}
