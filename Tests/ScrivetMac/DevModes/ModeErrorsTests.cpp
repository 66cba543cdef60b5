/*
 * Checks the sentence that ModeErrors::sentence makes of an error. A table pairs errors with the
 * exact text expected, and a single loop compares them. The errors are held as exception pointers,
 * so the library's own errors, a standard exception and a thrown int go through the same call. The
 * HTTP rows follow what becomes of the response body: trimmed, read from a JSON field, cut short
 * or left out.
 */
#include "ScrivetMac/DevModes/ModeErrors.hpp"

#include "ScrivetCore/Support/ScrivetError.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace scrivet;

namespace {

// Each failure a mode can meet reads as a plain sentence, never as the error's debug form.
TEST(ModeErrors, FailuresReadAsPlainSentences) {
    // 400 bytes against the 300 that the expected sentence keeps, so the long row ends in 300 x's
    // and an ellipsis.
    const std::string longBody(400, 'x');
    // An empty body and one that is not valid UTF-8 give the same form, the status with no colon
    // after it. A JSON body whose error holds no text, {"error":{"code":7}}, is shown as it came.
    const struct {
        // An exception_ptr can hold a value of any type, which is how the last row carries an int
        // that has no what() to read.
        std::exception_ptr error;
        std::string sentence;
    } cases[] = {
        {std::make_exception_ptr(ScrivetError::missingAPIKey()),
         "GROQ_API_KEY is not set (neither in the environment nor in a .env file in this folder or above)"},
        {std::make_exception_ptr(ScrivetError::http(401, "bad key\n")), "the service answered with HTTP status 401: bad key"},
        {std::make_exception_ptr(ScrivetError::http(502, "")), "the service answered with HTTP status 502"},
        // A JSON error body says what went wrong in one of its fields.
        {std::make_exception_ptr(ScrivetError::http(
             400, R"({"error":"invalid_grant","error_description":"Invalid login credentials"})")),
         "the service answered with HTTP status 400: Invalid login credentials"},
        {std::make_exception_ptr(ScrivetError::http(429, R"({"error":{"message":"Rate limit reached","type":"x"}})")),
         "the service answered with HTTP status 429: Rate limit reached"},
        {std::make_exception_ptr(ScrivetError::http(404, R"({"code":"PGRST","msg":"not found"})")),
         "the service answered with HTTP status 404: not found"},
        {std::make_exception_ptr(ScrivetError::http(500, R"({"error":{"code":7}})")),
         R"(the service answered with HTTP status 500: {"error":{"code":7}})"},
        {std::make_exception_ptr(ScrivetError::http(500, longBody)),
         "the service answered with HTTP status 500: " + std::string(300, 'x') + "…"},
        {std::make_exception_ptr(ScrivetError::http(500, "\xff\xfe")), "the service answered with HTTP status 500"},
        {std::make_exception_ptr(ScrivetError::timeout()), "the service did not answer in time"},
        {std::make_exception_ptr(ScrivetError::network("Could not resolve host: api.example")),
         "the service could not be reached: Could not resolve host: api.example"},
        {std::make_exception_ptr(ScrivetError::decoding("unexpected end of input")),
         "the service's answer could not be read: unexpected end of input"},
        {std::make_exception_ptr(ScrivetError::invalidAudio("too short")), "the audio was refused: too short"},
        {std::make_exception_ptr(ScrivetError::cancelled()), "the run was cancelled"},
        {std::make_exception_ptr(std::runtime_error("disk full")), "disk full"},
        {std::make_exception_ptr(42), "an unknown failure"},
    };
    // EXPECT_EQ lets the loop go on, so one wrong sentence does not hide the rows after it.
    for (const auto& c : cases) EXPECT_EQ(ModeErrors::sentence(c.error), c.sentence);
}

} // namespace
