/*
 * Plays an authentication server on a TestBackend: it hands out sign-in codes, trades codes,
 * passwords and refresh tokens for new token pairs, and ends sessions and accounts. The route
 * handlers and the test's own calls meet in one shared state guarded by a single mutex, so a test
 * can script an answer while the server runs. Each successful sign-in or refresh goes through the
 * same issuing step, which registers both tokens; later requests are matched by looking their
 * token up. Codes are either scripted by the test and reusable, or, once issueCodes was called,
 * drawn at random and good for one sign-in.
 */
#include "Support/TestBackend/TestBackendAuth.hpp"

#include "ScrivetCore/Support/Hashing.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <cstdio>
#include <random>
#include <set>

namespace scrivet::test {

namespace {
// A character's position is its 6-bit value, for encoding and decoding alike, so the order must
// not change.
constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

ScriptedResponse jsonReply(int status, const nlohmann::json& body) { return ScriptedResponse::json(status, body.dump()); }

// An address the stand-in hands a code to: it is printed on a line of its own, so it must be one
// plain token of UTF-8.
bool isWellFormedAddress(std::string_view email) {
    if (email.empty() || email.size() > 254 || !Text::isValidUTF8(email)) return false;
    // The cast matters where char is signed: without it the bytes of a non-ASCII character would
    // be negative and count as control characters.
    for (const char c : email)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
    const auto at = email.find('@');
    // Exactly one '@' is accepted, with at least one byte on either side.
    return at != std::string_view::npos && at > 0 && at + 1 < email.size() && email.find('@', at + 1) == std::string_view::npos;
}

// A UUID-shaped id that only this address has.
std::string userIdForAddress(std::string_view email) {
    // Lowercasing first gives spellings that differ only in case the same id. The hash also keeps
    // the id stable from one run to the next, and the first 32 of its 64 hex digits are used.
    const std::string hex = Sha256::hex(Text::lowercased(email));
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20, 12);
}
} // namespace

// A value that is no object, a missing key and a value that is no string all give an empty string,
// so callers cannot tell these from an empty text.
std::string jsonText(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Three bytes become four characters, and a shorter rest becomes two or three with no '=' padding:
// "Man" gives "TWFu", "Ma" gives "TWE" and "M" gives "TQ".
std::string base64UrlEncode(std::string_view bytes) {
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        for (int shift : {18, 12, 6, 0}) out.push_back(alphabet[(v >> shift) & 63]);
    }
    if (bytes.size() - i == 1) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        for (int shift : {18, 12}) out.push_back(alphabet[(v >> shift) & 63]);
    } else if (bytes.size() - i == 2) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        for (int shift : {18, 12, 6}) out.push_back(alphabet[(v >> shift) & 63]);
    }
    return out;
}

// Collects 6 bits per character and emits a byte as soon as 8 are there. Characters outside the
// alphabet are refused, '=' included, so padded text does not decode.
std::optional<std::string> base64UrlDecode(std::string_view text) {
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        const auto at = alphabet.find(c);
        if (at == std::string_view::npos) return std::nullopt;
        // Bits already emitted stay in `buffer` and move up until they fall off the top; the mask
        // with 0xff below keeps them out of the next byte.
        buffer = (buffer << 6) | static_cast<unsigned>(at);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xff));
        }
    }
    // One character beyond a group of four carries only 6 bits, too few for a byte.
    if (text.size() % 4 == 1) return std::nullopt;
    return out;
}

// The third part is the given text encoded, not a value computed from the other two. The backend
// recognises a token by finding it in its table of access tokens.
std::string jwtShapedToken(std::string_view payloadJson, std::string_view signature) {
    return base64UrlEncode(R"({"alg":"HS256","typ":"JWT"})") + "." + base64UrlEncode(payloadJson) + "." +
           base64UrlEncode(signature);
}

// Held by shared pointer from the TestAuthBackend, the route handlers and any resolver, so it
// lives as long as the last of them. Every access to its fields takes `mutex`, which is not
// recursive: the member functions below expect the caller to hold it and do not lock.
struct TestAuthBackend::State {
    struct User {
        std::string id, email, password;
    };
    mutable std::mutex mutex;
    std::map<std::string, User> usersByEmail;
    std::map<std::string, std::string> codes;          // email → code
    std::map<std::string, std::string> accessTokens;   // token → user id
    std::map<std::string, std::string> refreshTokens;  // unspent token → user id
    // One entry is taken per refresh, from the front. 0 drops the connection, 200 or an empty
    // queue lets the refresh run, and any other status refuses it.
    std::deque<int> refreshStatuses;
    std::optional<Gate> refreshGate;
    std::optional<Millis> refreshTrickle;
    // Only reported to the client in `expires_in`; a token stays valid until it is removed from
    // `accessTokens`.
    double expiresIn = 3600;
    int issued = 0, refreshes = 0, codeRequests = 0;
    // Set by issueCodes: every code request gets a fresh single-use code, told to this sink.
    std::function<void(const std::string&, const std::string&)> codeSink;
    std::mt19937 random{std::random_device{}()};

    // 128 random bits in hex. Called with the lock held.
    std::string randomTag() {
        // Four groups of 8 digits and the terminator take 33 bytes.
        char hex[40];
        std::snprintf(hex, sizeof hex, "%08x%08x%08x%08x", unsigned(random()), unsigned(random()), unsigned(random()),
                      unsigned(random()));
        return hex;
    }
    // Called with the lock held.
    nlohmann::json issue(const User& user) {
        ++issued;
        // The stand-in's tokens are random, so that a session kept from an earlier run of the
        // program is refused instead of meeting a token of the same number.
        const std::string tag = codeSink ? randomTag() : std::to_string(issued);
        const std::string access =
            jwtShapedToken(nlohmann::json{{"sub", user.id}, {"exp", 1'900'000'000 + issued}, {"role", "authenticated"}}
                               .dump(),
                           "sig-" + tag);
        const std::string refresh = "refresh-" + tag;
        accessTokens[access] = user.id;
        refreshTokens[refresh] = user.id;
        return {{"access_token", access},
                {"refresh_token", refresh},
                {"token_type", "bearer"},
                {"expires_in", expiresIn},
                {"user", {{"id", user.id}, {"email", user.email}}}};
    }
    // Walks all users because the map is keyed by address. The pointer leads into the map, so it
    // is good only while the lock is held and the user is not erased.
    const User* userWithId(const std::string& id) const {
        for (const auto& [email, user] : usersByEmail)
            if (user.id == id) return &user;
        return nullptr;
    }
    std::optional<std::string> bearerUser(const RecordedRequest& request) const {
        auto header = request.header("Authorization");
        if (!header || !header->starts_with("Bearer ")) return std::nullopt;
        // 7 is the length of "Bearer ".
        auto it = accessTokens.find(header->substr(7));
        if (it == accessTokens.end()) return std::nullopt;
        return it->second;
    }
};

TestAuthBackend::TestAuthBackend(TestBackend& backend) : backend_(backend), state_(std::make_shared<State>()) {
    // The handlers capture the shared state instead of `this`, so the routes still work if this
    // object goes before the backend.
    auto state = state_;
    backend_.route("POST", "/auth/v1/otp", [state](const RecordedRequest& request) {
        // With exceptions off, a malformed body parses to a discarded value, which is no object
        // and so gets the 400 below.
        auto body = nlohmann::json::parse(request.body, nullptr, false);
        if (!body.is_object() || !body.contains("email") || !body["email"].is_string())
            return jsonReply(400, {{"msg", "email required"}});
        const std::string email = body["email"].get<std::string>();
        std::function<void(const std::string&, const std::string&)> sink;
        std::string code;
        {
            std::lock_guard guard(state->mutex);
            ++state->codeRequests;
            if (state->codeSink) {
                if (!isWellFormedAddress(email))
                    return jsonReply(400, {{"code", 400},
                                           {"error_code", "validation_failed"},
                                           {"msg", "Unable to validate email address: invalid format"}});
                if (!state->usersByEmail.count(email)) state->usersByEmail[email] = {userIdForAddress(email), email, {}};
                char digits[8];
                // Zero-padded to six digits, so 42 becomes "000042"; with the terminator that
                // fills 7 of the 8 bytes.
                std::snprintf(digits, sizeof digits, "%06u",
                              std::uniform_int_distribution<unsigned>(0, 999'999)(state->random));
                code = digits;
                // Replaces a code still pending for the address, so the newest one is the one that
                // signs in.
                state->codes[email] = code;
                sink = state->codeSink;
            } else if (!state->usersByEmail.count(email) && body.contains("create_user") && body["create_user"].is_boolean() && body["create_user"].get<bool>()) {
                state->usersByEmail[email] = {"user-" + std::to_string(state->usersByEmail.size() + 1), email, {}};
            }
        }
        // Called on a copy after the lock is released, so the sink may call back into this
        // backend, for example pendingCode, without a deadlock.
        if (sink) sink(email, code);
        return jsonReply(200, nlohmann::json::object());
    });
    backend_.route("POST", "/auth/v1/verify", [state](const RecordedRequest& request) {
        auto body = nlohmann::json::parse(request.body, nullptr, false);
        if (!body.is_object()) return jsonReply(400, {{"msg", "bad body"}});
        std::lock_guard guard(state->mutex);
        const std::string email = jsonText(body, "email");
        auto code = state->codes.find(email);
        auto user = state->usersByEmail.find(email);
        if (code == state->codes.end() || user == state->usersByEmail.end() || jsonText(body, "token") != code->second)
            return jsonReply(403, {{"code", 403}, {"error_code", "otp_expired"}, {"msg", "Token has expired or is invalid"}});
        // A scripted code stays and can be used again. `user` points into another map, so this
        // erase leaves it valid.
        if (state->codeSink) state->codes.erase(code); // an issued code signs in once
        return jsonReply(200, state->issue(user->second));
    });
    backend_.route("POST", "/auth/v1/token", [state](const RecordedRequest& request) {
        auto body = nlohmann::json::parse(request.body, nullptr, false);
        if (!body.is_object()) return jsonReply(400, {{"msg", "bad body"}});
        if (request.query == "grant_type=password") {
            std::lock_guard guard(state->mutex);
            auto user = state->usersByEmail.find(jsonText(body, "email"));
            // Users registered by a code request have an empty password. Without the empty check,
            // a request that names no password would match them.
            if (user == state->usersByEmail.end() || user->second.password.empty() ||
                user->second.password != jsonText(body, "password"))
                return jsonReply(400, {{"error", "invalid_grant"}, {"error_description", "Invalid login credentials"}});
            return jsonReply(200, state->issue(user->second));
        }
        if (request.query != "grant_type=refresh_token") return jsonReply(400, {{"msg", "unsupported grant"}});
        // The script is copied under the lock and the lock released, because the exchange below
        // takes it again. Copies of a gate share its state, so the test's open() still reaches
        // this reply.
        std::optional<Gate> gate;
        std::optional<Millis> trickle;
        int status = 200;
        {
            std::lock_guard guard(state->mutex);
            ++state->refreshes;
            gate = state->refreshGate;
            trickle = state->refreshTrickle;
            // With {0, 503} scripted, the first refresh is dropped, the second gets 503 and the
            // third is handled normally.
            if (!state->refreshStatuses.empty()) {
                status = state->refreshStatuses.front();
                state->refreshStatuses.pop_front();
            }
        }
        ScriptedResponse response;
        if (status == 0) {
            response.raw = ""; // dropped without an answer
        } else if (status != 200) {
            // The refresh token is not looked up on this path and stays unspent, so the client can
            // retry with it.
            response = jsonReply(status, {{"error", "scripted"}, {"error_description", "Refresh refused"}});
        } else {
            std::lock_guard guard(state->mutex);
            auto spent = state->refreshTokens.find(jsonText(body, "refresh_token"));
            // Deleting an account leaves its refresh tokens in the table; they are refused here
            // because no user has their id any more.
            const State::User* user = spent == state->refreshTokens.end() ? nullptr : state->userWithId(spent->second);
            if (!user) {
                response = jsonReply(400, {{"error", "invalid_grant"}, {"error_description", "Invalid Refresh Token"}});
            } else {
                state->refreshTokens.erase(spent); // single use
                response = jsonReply(200, state->issue(*user));
            }
        }
        // The head goes out at once and the body waits for the gate. The exchange has already
        // happened by then: a client that gives up while waiting has spent its old refresh token
        // without seeing the new one. A dropped reply has no body to hold back.
        if (gate && !response.raw) {
            response.pieces.push_back(BodyPiece{std::move(response.body), Millis(0), gate});
            // A moved-from string has unspecified contents, so it is emptied explicitly.
            response.body.clear();
        }
        if (trickle) {
            response.dripEvery = *trickle;
            response.dripBytes = 1;
        }
        return response;
    });
    backend_.route("POST", "/auth/v1/logout", [state](const RecordedRequest& request) {
        std::lock_guard guard(state->mutex);
        if (!state->bearerUser(request)) return jsonReply(401, {{"msg", "invalid JWT"}});
        // bearerUser has just accepted this header, so it exists and is long enough to cut. Only
        // the presented token ends; others of the same user stay valid.
        state->accessTokens.erase(request.header("Authorization")->substr(7));
        return ScriptedResponse::text(204, "");
    });
    backend_.route("POST", "/functions/v1/delete-account", [state](const RecordedRequest& request) {
        std::lock_guard guard(state->mutex);
        auto user = state->bearerUser(request);
        if (!user) return jsonReply(401, {{"msg", "invalid JWT"}});
        for (auto it = state->usersByEmail.begin(); it != state->usersByEmail.end(); ++it)
            if (it->second.id == *user) {
                // The erase invalidates `it`, so the loop has to stop here. `user` is a copy of
                // the id and can still be used below.
                state->usersByEmail.erase(it);
                break;
            }
        std::erase_if(state->accessTokens, [&](const auto& entry) { return entry.second == *user; });
        return jsonReply(200, {{"deleted", true}});
    });
}

std::string TestAuthBackend::baseURL() const {
    auto url = backend_.httpUrl("/");
    // Cuts the closing slash, so that paths beginning with '/' can be appended.
    return url.substr(0, url.size() - 1);
}

// An address already known is overwritten, password and id included. Without an id the user is
// numbered from the current count, so the first one is "user-1".
std::string TestAuthBackend::addUser(std::string email, std::string password, std::optional<std::string> id) {
    std::lock_guard guard(state_->mutex);
    const std::string userId = id.value_or("user-" + std::to_string(state_->usersByEmail.size() + 1));
    state_->usersByEmail[email] = {userId, email, std::move(password)};
    return userId;
}

// Registers no user: verify also needs the address to be known, through addUser or a code request
// with `create_user`.
void TestAuthBackend::scriptCode(std::string email, std::string code) {
    std::lock_guard guard(state_->mutex);
    state_->codes[std::move(email)] = std::move(code);
}

void TestAuthBackend::issueCodes(std::function<void(const std::string&, const std::string&)> onCode) {
    std::lock_guard guard(state_->mutex);
    // A non-empty sink is what switches the backend to issued codes and random tokens, so an empty
    // `onCode` is replaced by one that does nothing. The codes can then be read with pendingCode.
    state_->codeSink = onCode ? std::move(onCode) : [](const std::string&, const std::string&) {};
}

// An issued code disappears once it has signed in; a scripted one remains.
std::optional<std::string> TestAuthBackend::pendingCode(std::string_view email) const {
    std::lock_guard guard(state_->mutex);
    auto it = state_->codes.find(std::string(email));
    if (it == state_->codes.end()) return std::nullopt;
    return it->second;
}

// Applies to tokens issued from now on.
void TestAuthBackend::setExpiresIn(double seconds) {
    std::lock_guard guard(state_->mutex);
    state_->expiresIn = seconds;
}

// Refresh tokens are kept, so a client that meets a 401 can still get a new pair.
void TestAuthBackend::expireAccessTokens() {
    std::lock_guard guard(state_->mutex);
    state_->accessTokens.clear();
}

// Replaces whatever is left of an earlier script instead of adding to it.
void TestAuthBackend::scriptRefreshes(std::vector<int> statuses) {
    std::lock_guard guard(state_->mutex);
    state_->refreshStatuses.assign(statuses.begin(), statuses.end());
}

// Without a gate, later refreshes answer at once; a reply already waiting keeps the gate it was
// given.
void TestAuthBackend::holdRefreshes(std::optional<Gate> gate) {
    std::lock_guard guard(state_->mutex);
    state_->refreshGate = std::move(gate);
}

void TestAuthBackend::trickleRefreshes(std::optional<Millis> pause) {
    std::lock_guard guard(state_->mutex);
    state_->refreshTrickle = pause;
}

std::optional<std::string> TestAuthBackend::userForAccessToken(std::string_view token) const {
    std::lock_guard guard(state_->mutex);
    auto it = state_->accessTokens.find(std::string(token));
    if (it == state_->accessTokens.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> TestAuthBackend::userForRequest(const RecordedRequest& request) const {
    std::lock_guard guard(state_->mutex);
    return state_->bearerUser(request);
}

// The returned function owns a share of the state, so it may outlive this object. It takes the
// lock itself and must not be called with it held.
std::function<std::optional<std::string>(const RecordedRequest&)> TestAuthBackend::resolver() const {
    return [state = state_](const RecordedRequest& request) {
        std::lock_guard guard(state->mutex);
        return state->bearerUser(request);
    };
}

// Counts refused and dropped refreshes too, but not requests whose body is no JSON object.
int TestAuthBackend::refreshCount() const {
    std::lock_guard guard(state_->mutex);
    return state_->refreshes;
}

// Includes addresses refused as malformed, but not requests without an email string.
int TestAuthBackend::codeRequestCount() const {
    std::lock_guard guard(state_->mutex);
    return state_->codeRequests;
}

bool TestAuthBackend::accountExists(std::string_view userId) const {
    std::lock_guard guard(state_->mutex);
    return state_->userWithId(std::string(userId)) != nullptr;
}

} // namespace scrivet::test
