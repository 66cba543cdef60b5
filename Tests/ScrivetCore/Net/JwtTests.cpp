// Reading bearer tokens: Base64 against the RFC 4648 vectors, and the "sub" claim of Python-made tokens.

#include "ScrivetCore/Net/Jwt.hpp"
#include "Support/ChildProcess.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace scrivet {
namespace {

TEST(Jwt, Base64DecodesTheRfc4648Vectors) {
    const std::vector<std::pair<std::string, std::string>> vectors = {
        {"", ""}, {"Zg==", "f"}, {"Zm8=", "fo"}, {"Zm9v", "foo"}, {"Zm9vYg==", "foob"}, {"Zm9vYmE=", "fooba"},
        {"Zm9vYmFy", "foobar"}};
    for (const auto& [encoded, decoded] : vectors) EXPECT_EQ(Jwt::decodeBase64(encoded), decoded) << encoded;
    for (const char* bad : {"Zg=", "Z===", "Zm9v!A==", "Zg==Zg==", "=Zm9"}) EXPECT_FALSE(Jwt::decodeBase64(bad)) << bad;
}

TEST(Jwt, SubReadsPythonMadeTokens) {
    const auto python = testsupport::runPythonSource(R"(
import base64, json
def seg(b): return base64.urlsafe_b64encode(b).decode().rstrip('=')
head = seg(json.dumps({"alg": "HS256", "typ": "JWT"}).encode())
cases = [
    ({"sub": "5f0c8a2e-1b7d-4c2a-9e1f-3a6b7c8d9e0f", "exp": 1900000000}, "5f0c8a2e-1b7d-4c2a-9e1f-3a6b7c8d9e0f"),
    ({"sub": "a"}, "a"),
    ({"sub": "ab"}, "ab"),
    ({"sub": "Zoë ~~~???>>>"}, "Zoë ~~~???>>>"),
    ({"sub": 42}, "-"),
    ({"role": "anon"}, "-"),
]
for payload, expected in cases:
    print(head + "." + seg(json.dumps(payload, ensure_ascii=False).encode()) + ".c2ln\t" + expected)
print(head + "." + seg(b"[1,2]") + ".sig\t-")
print(head + "." + seg(b"not json") + ".sig\t-")
print("onlyonepart\t-")
print(head + "..\t-")
)");
    ASSERT_EQ(python.status, 0) << python.err;
    std::istringstream output(python.out);
    int lines = 0;
    bool sawUrlSafe = false;
    for (std::string line; std::getline(output, line);) {
        const auto tab = line.find('\t');
        const std::string token = line.substr(0, tab), expected = line.substr(tab + 1);
        sawUrlSafe |= token.find_first_of("-_") != std::string::npos;
        EXPECT_EQ(Jwt::sub(token).value_or("-"), expected) << token;
        ++lines;
    }
    EXPECT_EQ(lines, 10);
    EXPECT_TRUE(sawUrlSafe);
    EXPECT_EQ(Jwt::sub("x.%%%.y"), std::nullopt);
}

} // namespace
} // namespace scrivet
