#pragma once
// Where the one account session survives a restart: a seam of load, save and remove, with the
// "session.json" file as its implementation (a desktop secret service may take its place later).

#include "ScrivetCore/Account/AuthSession.hpp"

#include <filesystem>
#include <optional>

namespace scrivet {

// Thread safety: calls may come from any thread; the session manager serializes its own.
class SessionStore {
public:
    virtual ~SessionStore() = default;
    // The stored session; nothing when there is none or it cannot be read as one.
    virtual std::optional<AuthSession> load() = 0;
    // Failures are logged (without the session's content) and otherwise ignored: the in-memory
    // session stays in force until the next change.
    virtual void save(const AuthSession& session) = 0;
    virtual void remove() = 0;
};

// "session.json": compact JSON of AuthSession, replaced atomically with mode 0600 inside a folder
// made (or narrowed to) mode 0700. A file that is missing, too large or malformed reads as no session
// and stays in place until the next save replaces it. Loading first removes the temporaries of a
// save that a crash interrupted.
class FileSessionStore final : public SessionStore {
public:
    explicit FileSessionStore(std::filesystem::path file) : file_(std::move(file)) {}

    std::optional<AuthSession> load() override;
    void save(const AuthSession& session) override;
    void remove() override;

    const std::filesystem::path& file() const { return file_; }

    // A session file larger than this is not read.
    static constexpr std::size_t maximumFileBytes = 64 * 1024;

private:
    std::filesystem::path file_;
};

} // namespace scrivet
