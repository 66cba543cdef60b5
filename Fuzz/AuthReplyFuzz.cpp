// The authentication answer reader and the session file reader on arbitrary bytes: a session or a
// ScrivetError decoding, nothing else; a session read back from its own file form is the same. The
// same bytes as a refusal's body: the sign-in form's message is one line of plain UTF-8 text, never
// longer than its bound.

#include "ScrivetCore/Account/AuthSession.hpp"
#include "ScrivetCore/Account/AuthStore.hpp"
#include "ScrivetCore/Account/SupabaseAuth.hpp"
#include "ScrivetCore/Support/Json.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace scrivet;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string message = replyMessage(bytes);
    if (!Text::isValidUTF8(message) || message.find_first_of("\r\n\t") != std::string::npos ||
        Text::graphemeCount(message) > maxErrorMessageCharacters + 1)
        std::abort();
    try {
        const auto answer = parseJson(bytes);
        if (answer.is_object()) {
            const AuthSession session = SupabaseAuth::sessionFrom(answer, Date{} + std::chrono::hours(500'000));
            nlohmann::json file = session;
            auto again = file.get<AuthSession>();
            again.expiresAt = session.expiresAt; // the file keeps whole seconds
            if (!(again == session)) std::abort();
        }
        (void)answer.get<AuthSession>();
    } catch (const ScrivetError& error) {
        if (!error.is<ScrivetError::Decoding>()) std::abort();
    } catch (...) {
        std::abort();
    }
    return 0;
}
