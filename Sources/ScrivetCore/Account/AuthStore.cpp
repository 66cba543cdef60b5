/*
 * Carries sign-in from the form's calls to the phase, error and flag it observes. Network calls
 * run on workers through runThenOnMain, which turns a failure into texts there and posts the
 * outcome to the main queue, where the state changes. A session that is won or given up goes to
 * the session manager, whose persist callback saves or removes the stored one. restore makes that
 * manager, so create calls it before handing the store out.
 */
#include "ScrivetCore/Account/AuthStore.hpp"

#include "ScrivetCore/Account/SessionManager.hpp"
#include "ScrivetCore/Account/SupabaseAuth.hpp"
#include "ScrivetCore/Net/NetworkTypes.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Json.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/RequiredDependency.hpp"
#include "ScrivetCore/Support/SupportDir.hpp"
#include "ScrivetCore/Support/Text.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <nlohmann/json.hpp>

namespace scrivet {

namespace {
const Log storeLog("Backend", "signin");

// Text for the log: the error's kind only, never a body or a message that might echo a secret.
std::string kindOf(const std::exception_ptr& error) {
    // Rethrowing is how the type inside an exception_ptr can be examined. A refusal with status
    // 502 gives "http 502", while any other ScrivetError gives just "scrivet".
    try {
        std::rethrow_exception(error);
    } catch (const ScrivetError& scrivet) {
        if (const auto* http = scrivet.as<ScrivetError::Http>()) return "http " + std::to_string(http->status);
        return "scrivet";
    } catch (const TransportError& transport) {
        return "transport " + std::string(toRaw(transport.kind()));
    } catch (const CancellationError&) {
        return "cancelled";
    } catch (...) {
        return "other";
    }
}
} // namespace

// Works in two steps: it picks a text from the body, then cleans it into one line. The body
// {"msg": " ", "message": "Token\nexpired"} has a blank "msg", so "message" is taken; its line
// break becomes a space and a full stop is added, giving "Token expired."
std::string replyMessage(std::string_view body) {
    // A larger reply is no error object of the auth service (a proxy's page, say): not parsed.
    constexpr std::size_t largestParsed = 64 * 1024;
    std::string message;
    // Separates valid JSON without a usable message from a body that is no JSON. The first leaves
    // the message empty, so raw JSON such as {"code": 5} is not shown to the user.
    bool parsed = false;
    if (body.size() <= largestParsed) {
        try {
            const Json reply = parseJson(body);
            parsed = true;
            // The keys are tried in this order and the first non-blank string wins; a key holding
            // an object or a number is passed over, not converted.
            if (reply.is_object())
                for (const char* key : {"msg", "message", "error_description", "error"})
                    if (const auto it = reply.find(key); it != reply.end() && it->is_string() &&
                                                          !Text::isBlank(it->get_ref<const std::string&>())) {
                        message = it->get<std::string>();
                        break;
                    }
        } catch (const ScrivetError&) {
            // Only parseJson throws here: the body is no JSON (`parsed` stays false) and is read
            // as plain text below, so no message is lost.
        }
    }
    // A reply that is no JSON at all is a message when it is one line of plain text (no markup, nor
    // a JSON text cut short).
    if (!parsed && body.size() <= largestParsed && Text::isValidUTF8(body)) {
        const std::string_view plain = Text::trimmedView(body);
        const bool jsonLike = plain.starts_with('{') || plain.starts_with('[');
        if (!jsonLike && plain.find_first_of("<\r\n") == std::string_view::npos) message = std::string(plain);
    }
    // Text that is not valid UTF-8 is dropped whole, before the walk by code points and the
    // character count below.
    if (!Text::isValidUTF8(message)) return {};

    // One line of plain text: control characters and line breaks become spaces, format characters
    // (bidirectional overrides among them) go, runs of white space become one space.
    std::string line;
    // A space is only noted here and written before the next visible character, so none appears at
    // the start or the end of the line.
    bool space = false;
    for (const char32_t cp : Text::codePoints(message)) {
        const auto category = Text::generalCategory(cp);
        // Skipped before the white space test and without touching `space`, so a format character
        // between a space and a letter does not lose the space.
        if (category == Text::GeneralCategory::format) continue;
        if (Text::isWhiteSpace(cp) || category == Text::GeneralCategory::control) {
            space = !line.empty();
            continue;
        }
        if (space) line.push_back(' ');
        space = false;
        Text::appendCodePoint(line, cp);
    }
    // A text of 301 characters becomes its first 300 and the ellipsis, and returns before a full
    // stop could be added; one of exactly 300 is kept whole.
    if (Text::graphemeCount(line) > maxErrorMessageCharacters)
        return Text::graphemePrefix(line, maxErrorMessageCharacters) + "…";
    // An empty result makes humanize fall back to the status text, and back() below needs at least
    // one character.
    if (line.empty()) return line;
    // Looking at one byte is enough: the last byte of a multi-byte UTF-8 character never equals an
    // ASCII mark, so a line ending in "é" gets its full stop.
    const char last = line.back();
    if (last != '.' && last != '!' && last != '?') line.push_back('.');
    return line;
}

std::string humanize(const std::exception_ptr& error) {
    // The specific types come before std::exception, whose handler would otherwise take any of
    // them that derive from it and replace their texts by what().
    try {
        std::rethrow_exception(error);
    } catch (const ScrivetError& scrivet) {
        if (const auto* http = scrivet.as<ScrivetError::Http>()) {
            if (auto message = replyMessage(http->body); !message.empty()) return message;
            return "The server answered with status " + std::to_string(http->status) + ".";
        }
        return scrivet.text();
    } catch (const TransportError& transport) {
        return "transport error " + std::string(toRaw(transport.kind())) + ": " + transport.message();
    } catch (const CancellationError&) {
        return "cancelled";
    } catch (const std::exception& other) {
        return other.what();
    } catch (...) {
        return "unknown error";
    }
}

std::shared_ptr<AuthStore> AuthStore::create(Dependencies dependencies) {
    // The private constructor is out of make_shared's reach. The store must be owned by a
    // shared_ptr, since runThenOnMain takes its weak reference from weak_from_this.
    std::shared_ptr<AuthStore> store(new AuthStore(std::move(dependencies)));
    store->restore();
    return store;
}

// Members are initialised in the order the class declares them, which puts mainQueue_ before
// mainThread_, the checker built from it.
AuthStore::AuthStore(Dependencies dependencies)
    : config_(std::move(dependencies.config)), clock_(requiredClock(dependencies.clock, "AuthStore")),
      mainQueue_(requiredMainQueue(dependencies.mainQueue, "AuthStore")),
      notifications_(std::move(dependencies.notifications)),
      sessionStore_(std::move(dependencies.sessionStore)), mainThread_(mainQueue_) {
    mainThread_.assertOnSequence("AuthStore");
    // Set even when a session store is passed in, because sessionURL() reports it; the default
    // file store below is built on it and so must come after.
    sessionURL_ = (dependencies.baseURL ? *dependencies.baseURL : SupportDir::url()) / "session.json";
    if (!sessionStore_) sessionStore_ = std::make_shared<FileSessionStore>(sessionURL_);
    // Reads the member config_, as dependencies.config was already moved from in the initialiser
    // list.
    auth_ = std::make_shared<SupabaseAuth>(config_, std::move(dependencies.http), clock_);
}

// Stops the tasks and waits for them while all members still exist.
AuthStore::~AuthStore() { shutdown(); }

void AuthStore::shutdown() { tasks_.shutdown(); }

void AuthStore::restore() {
    auto stored = sessionStore_->load();
    // The callbacks hold weak references, so a manager that a caller keeps beyond this store does
    // not keep the session store or the notification center alive; once they are gone, saving and
    // posting are skipped.
    std::weak_ptr<SessionStore> storeRef = sessionStore_;
    std::weak_ptr<NotificationCenter> center = notifications_;
    sessionManager_ = std::make_shared<SessionManager>(
        auth_, stored,
        [storeRef](const std::optional<AuthSession>& session) {
            auto sessions = storeRef.lock();
            if (!sessions) return;
            if (session) sessions->save(*session);
            else sessions->remove();
        },
        clock_, &mainQueue_,
        [center](const std::string& userId) {
            if (auto notifications = center.lock())
                notifications->post(AppNotification::scrivetSessionExpired, {{"userId", userId}});
        });
    // Only the presence of a session counts here. An expired one still shows as signed in and is
    // renewed when an access token is next asked for.
    if (stored) phase.set(AuthPhaseSignedIn{stored->email});
}

// Exactly one of the two optionals is filled when `done` runs: the value if `work` returned, the
// failure if it threw, cancellation included. Callers can therefore test the value and, if it is
// absent, read the failure without a check.
template <class T>
void AuthStore::runThenOnMain(std::function<T(CancelToken)> work,
                              std::function<void(AuthStore&, std::optional<T>, std::optional<Failure>)> done) {
    // A strong reference would let a task delay the destructor that stops it, or run that
    // destructor on its own worker, which would then wait for itself.
    std::weak_ptr<AuthStore> owner = weak_from_this();
    tasks_.spawn([owner, &queue = mainQueue_, work = std::move(work), done = std::move(done)](CancelToken token) {
        std::optional<T> value;
        std::optional<Failure> failure;
        try {
            value.emplace(work(token));
        } catch (...) {
            const auto error = std::current_exception();
            failure = Failure{humanize(error), kindOf(error)};
        }
        postGuarded(queue, owner, [value = std::move(value), failure = std::move(failure), done](AuthStore& store) mutable {
            done(store, std::move(value), std::move(failure));
        });
    });
}

void AuthStore::sendCode(const std::string& email) {
    mainThread_.assertOnSequence("AuthStore::sendCode");
    // Ignores a repeated request while one is out. The completion below resets the flag on success
    // and on failure alike, or no further code could be requested.
    if (sendingCode.value()) return;
    sendingCode.set(true);
    lastError.set(std::nullopt);
    // The worker gets its own shared pointer and so never reads the store's members, which belong
    // to the main thread.
    auto auth = auth_;
    runThenOnMain<bool>(
        [auth, email](CancelToken token) {
            auth->requestCode(email, token);
            // The request has no result of its own; this value only fills the optional that marks
            // success.
            return true;
        },
        [email](AuthStore& store, std::optional<bool> sent, std::optional<Failure> error) {
            if (sent) {
                // The phase keeps the address the code was sent to and verify takes it from there,
                // so a later edit in the form cannot pair the code with another address.
                store.phase.set(AuthPhaseCodeSent{email});
                storeLog.notice("code sent");
            } else {
                storeLog.notice("code request failed: " + error->kind);
                store.lastError.set("Couldn't send code: " + error->human);
            }
            store.sendingCode.set(false);
        });
}

void AuthStore::verify(const std::string& code) {
    mainThread_.assertOnSequence("AuthStore::verify");
    const auto* step = std::get_if<AuthPhaseCodeSent>(&phase.value());
    if (!step || verifying_) return;
    verifying_ = true;
    lastError.set(std::nullopt);
    auto auth = auth_;
    // Copied because `step` points into the phase's value, which may be replaced while the request
    // runs.
    const std::string email = step->email;
    runThenOnMain<AuthSession>(
        [auth, email, code](CancelToken token) {
            AuthSession session = auth->verifyCode(email, code, token);
            // A session without its owner would be signed in yet yield no token: a failed sign-in.
            if (session.userId.empty()) throw ScrivetError::decoding("verify response without user id");
            return session;
        },
        [email](AuthStore& store, std::optional<AuthSession> session, std::optional<Failure> error) {
            // Cleared before the outcome is looked at: after a failure the phase is still the code
            // step, and the user can try another code.
            store.verifying_ = false;
            if (!session) {
                storeLog.notice("code verification failed: " + error->kind);
                store.lastError.set(std::string("Invalid or expired code."));
                return;
            }
            // The manager gets the session first, so whoever reacts to the phase or to the
            // notification can already ask it for a token.
            store.sessionManager_->set(*session);
            store.phase.set(AuthPhaseSignedIn{session->email.empty() ? email : session->email});
            store.notifications_->post(AppNotification::scrivetSignedIn);
        });
}

void AuthStore::signOut() {
    mainThread_.assertOnSequence("AuthStore::signOut");
    if (auto held = sessionManager_->current()) {
        auto auth = auth_;
        // The task has its own copy of the session, so the local sign-out below need not wait for
        // the server and takes effect even when the request fails.
        tasks_.spawn([auth, session = *held](CancelToken token) { auth->signOut(session, token); });
    }
    sessionManager_->set(std::nullopt);
    verifying_ = false;
    phase.set(AuthPhaseSignedOut{});
}

void AuthStore::clearError() {
    mainThread_.assertOnSequence("AuthStore::clearError");
    if (lastError.value()) lastError.set(std::nullopt);
}

void AuthStore::autoSignInForLatencyBenchmarkIfRequested(const std::map<std::string, std::string>& environment,
                                                         bool debugBuild,
                                                         const LatencyBenchmarkConfigurationSource& benchmark) {
    mainThread_.assertOnSequence("AuthStore::autoSignInForLatencyBenchmarkIfRequested");
    // The build flag is tested first, so outside debug builds the benchmark's rule is not even
    // asked.
    if (!debugBuild || !benchmark.isRequested(environment, debugBuild)) return;
    if (sessionManager_->isSignedIn()) return;
    const auto email = environment.find("SCRIVET_TEST_EMAIL");
    const auto password = environment.find("SCRIVET_TEST_PASSWORD");
    // Both variables must be present; with one missing the call ends without an error text.
    if (email == environment.end() || password == environment.end()) return;
    auto auth = auth_;
    runThenOnMain<AuthSession>(
        [auth, mail = email->second, secret = password->second](CancelToken token) {
            AuthSession session = auth->signInWithPassword(mail, secret, token);
            // As in verify, a session without an owner is a failure, because accessToken refuses
            // to hand out a token for it.
            if (session.userId.empty()) throw ScrivetError::decoding("password response without user id");
            return session;
        },
        [mail = email->second](AuthStore& store, std::optional<AuthSession> session, std::optional<Failure> error) {
            if (!session) {
                storeLog.notice("benchmark sign-in failed: " + error->kind);
                store.lastError.set(std::string("Benchmark QA sign-in failed."));
                return;
            }
            // Same order as in verify, but no scrivetSignedIn notification is posted.
            store.sessionManager_->set(*session);
            store.phase.set(AuthPhaseSignedIn{session->email.empty() ? mail : session->email});
        });
}

} // namespace scrivet
