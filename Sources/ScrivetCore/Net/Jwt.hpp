#pragma once
// Reading the claims of a bearer token: the backend's access tokens are JSON Web Tokens whose "sub"
// claim is the account's user id. The signature is not checked; the server does that.

#include <optional>
#include <string>
#include <string_view>

namespace scrivet::Jwt {

// The "sub" claim of a JSON Web Token; nothing when absent, not a string or not readable.
std::optional<std::string> sub(std::string_view token);
// Standard Base64 (RFC 4648 section 4) with padding; nothing for bad input.
std::optional<std::string> decodeBase64(std::string_view text);

} // namespace scrivet::Jwt
