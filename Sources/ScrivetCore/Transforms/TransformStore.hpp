#pragma once
// The user's saved transforms, kept in the backend table "rest/v1/user_transforms" and cached here for
// the command bar, the settings page and the automatic transform after a dictation. At most 8 per
// account; names of at most 80 and prompts of at most 500 characters, trimmed, when written here.
//
// Requests go through the REST client (SupabaseSync::request): its headers, 60 s time-out and its
// rule after a 401 (one resend with the token that replaced the refused one: requests refused
// together cause one refresh). A row id goes into a filter only when it has the form of a UUID, and
// percent-encoded, so that no id can widen an update or a deletion to other rows.
//
// Thread safety: every member may be called from any thread (the network operations are blocking
// and belong on a worker). The list sits behind one mutex, released across every request; each
// operation applies its own change when its own reply arrives, as the requests are not queued
// against each other, unless the list was cleared meanwhile: a reply meant for the account that
// signed out changes nothing. Observers are called on the thread of the operation that changed the list.

#include "ScrivetCore/Account/TokenProvider.hpp"
#include "ScrivetCore/Transforms/CustomTransform.hpp"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

class Clock;
class HttpClient;
class SupabaseSync;

class TransformStore {
public:
    // A write the user asked for failed; `message` is shown to the user as it is.
    struct WriteError : std::exception {
        explicit WriteError(std::string text) : message(std::move(text)) {}
        std::string message;
        const char* what() const noexcept override { return message.c_str(); }
    };

    static constexpr std::size_t maximumTransforms = 8;
    static constexpr std::size_t maximumNameLength = 80;    // user-perceived characters
    static constexpr std::size_t maximumPromptLength = 500; // user-perceived characters
    // A reply holds a few short rows; one far larger is not the table's.
    static constexpr std::size_t maximumReplyBytes = 1024 * 1024;
    static constexpr std::size_t maximumReplyValues = 65'536;
    static constexpr std::string_view table = "rest/v1/user_transforms";
    static constexpr std::string_view fallbackMessage = "Couldn't save your transforms — try again.";
    static constexpr std::string_view limitMessage = "You can have up to 8 custom transforms.";
    static constexpr std::string_view blankMessage = "Give the transform a name and a prompt.";

    // `clock` outlives the store.
    TransformStore(SupabaseConfig config, std::shared_ptr<TokenProvider> tokens, std::shared_ptr<HttpClient> session,
                   Clock& clock);
    ~TransformStore();
    TransformStore(const TransformStore&) = delete;
    TransformStore& operator=(const TransformStore&) = delete;

    std::vector<CustomTransform> transforms() const;
    // The first cached transform with this id.
    std::optional<CustomTransform> transform(std::string_view withId) const;

    // Called with the new list after every change of it.
    using Observer = std::function<void(const std::vector<CustomTransform>&)>;
    std::size_t addObserver(Observer observer);
    void removeObserver(std::size_t id);

    // Reloads the list, in the order received (ascending "sort_order"). Never throws: any failure,
    // a 2xx reply that is not a JSON array included, keeps the cached list (logged). True when the
    // list was replaced.
    bool refresh(CancelToken token = {});
    // Adds a transform after the one with the highest order. Throws WriteError (a blank name or
    // prompt, 8 transforms already, a refusal with the server's "message" or the fallback text), the
    // token source's or the transport's error. A reply without a readable first row leads to a refresh.
    void create(const std::string& name, const std::string& prompt, CancelToken token = {});
    // Changes a transform's name and prompt; its order stays. Throws as create does, and WriteError
    // for an id that is not a UUID (nothing sent).
    void update(const CustomTransform& transform, const std::string& name, const std::string& prompt,
                CancelToken token = {});
    // Removes the transform's row and every cached entry with its id. Throws as update does.
    void deleteTransform(const CustomTransform& transform, CancelToken token = {});
    // Drops the cached list at sign-out, and with it the reply of every operation still on its way,
    // so that the next account never sees the previous one's transforms.
    void clear();

    // --- Reading replies (hostile bytes) ---
    // A row with string "id", "name" and "prompt"; "sort_order" when it is an integer, else 0.
    struct Rows {
        std::vector<CustomTransform> transforms; // the rows that read, in order
        bool firstRowRead = false;                 // the first element of the array was a row
        bool operator==(const Rows&) const = default;
    };
    // The rows of a 2xx reply; none when the body is not a JSON array within the bounds.
    static std::optional<Rows> readRows(std::string_view body);
    // The refusal's text: the body's non-empty string "message", else the fallback text.
    static std::string refusalMessage(std::string_view body);

private:
    // Sends and judges the reply: the body of a 2xx, else WriteError.
    std::string send(std::string_view method, const std::string& path, std::optional<std::string> body,
                     std::string_view prefer, const CancelToken& token) const;
    // The filter path of one row; WriteError when the id has no UUID form.
    static std::string rowPath(const std::string& id);
    void publish(std::unique_lock<std::mutex>& lock);
    std::uint64_t generation() const;
    // Whether a reply to an operation started at `started` may still change the list; when not, the
    // lock is released and the dropped reply logged.
    bool current(std::unique_lock<std::mutex>& lock, std::uint64_t started, std::string_view operation) const;

    std::unique_ptr<SupabaseSync> rest_;
    mutable std::mutex mutex_;
    std::vector<CustomTransform> transforms_;
    std::uint64_t generation_ = 0; // advanced by clear()
    std::map<std::size_t, Observer> observers_;
    std::size_t lastObserver_ = 0;
};

} // namespace scrivet
