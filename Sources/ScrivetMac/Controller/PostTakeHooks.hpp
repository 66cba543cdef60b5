#pragma once
// The closures the application lends the take controller and the Slate store: the automatic transform
// of a take's cleaned text (frozen for a durable take, current for a live one) and the automatic title
// of a note. They read the application through `PostTakeHookHost`, each on the main thread, and run
// their requests on the caller's worker. A failed transform gives the text back unchanged, so a take's
// text is never lost to it; the title's failures reach the Slate store.

#include "ScrivetCore/Durability/DurableTakeRequestSnapshot.hpp"
#include "ScrivetCore/Model/DestinationContext.hpp"
#include "ScrivetCore/Support/Concurrency.hpp"

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace scrivet {

class DictationController;
class MainQueue;
class OwnerBoundTokenProvider;
class TokenProvider;

using PostCleanupTransform = DurableTakeRequestSnapshot::PostCleanupTransform;

// The note-refinement client: rewrites a text by a built-in transform or an instruction.
// Thread safety: called from any worker; blocks for its requests.
class NoteRefiner {
public:
    virtual ~NoteRefiner() = default;
    // Throws what fails the request (a refusal, an unusable answer, transport errors); a stopped
    // token throws CancellationError.
    virtual std::string refine(const std::string& text, const std::optional<std::string>& instruction,
                               const std::optional<std::string>& transform,
                               const std::optional<DestinationContext>& context, const CancelToken& token) = 0;
};

// A transform's request: a built-in one by its wire id, a custom one as "custom" with its prompt as
// the instruction. Throws what the refiner throws.
std::string refineBy(NoteRefiner& refiner, const std::string& text, const PostCleanupTransform& transform,
                     const std::optional<DestinationContext>& context, const CancelToken& token);

// The note-title client. Thread safety: called from any worker; blocks for its request.
class NoteTitler {
public:
    virtual ~NoteTitler() = default;
    // The trimmed title; throws TitleFailed or what fails the request.
    virtual std::string title(const std::string& text, const CancelToken& token) = 0;
};

// The backend gave no usable title, or nobody is signed in to ask it.
struct TitleFailed : std::exception {
    const char* what() const noexcept override { return "no title"; }
};

// What the hooks read of the application and the clients they make.
// Thread safety: every member is called on the main thread, except applyLiveAutoTransform.
class PostTakeHookHost {
public:
    virtual ~PostTakeHookHost() = default;
    virtual bool isSignedIn() const = 0;
    // The setting `autoApplyTransform`: "", "polish", "promptEngineer" or "custom:<id>".
    virtual std::string autoApplyTransformSetting() const = 0;
    // The prompt of the first of the user's custom transforms (in the store's order) with that id.
    virtual std::optional<std::string> customTransformPrompt(const std::string& id) const = 0;
    // A refinement client over the signed-in account's backend and the given token source.
    virtual std::shared_ptr<NoteRefiner> makeRefiner(std::shared_ptr<TokenProvider> tokens) = 0;
    // A title client over the signed-in account's backend and its session.
    virtual std::shared_ptr<NoteTitler> makeTitler() = 0;
    // The command bar's transform of a live take's text; the text to use. Called on the caller's worker.
    virtual std::string applyLiveAutoTransform(const std::string& text, const std::optional<DestinationContext>& context,
                                               const PostCleanupTransform& resolution, const CancelToken& token) = 0;
};

// The transform a setting names: "polish" and "promptEngineer" are built in, "custom:<id>" resolves
// through `prompt` to a custom transform; anything else, an empty id and an unknown id name none.
std::optional<PostCleanupTransform> resolveAutoTransform(
    std::string_view setting, const std::function<std::optional<std::string>(const std::string& id)>& prompt);

// Thread safety: make, install and shutdown on the main thread; the hooks from any thread (the
// snapshot on the main thread).
class PostTakeHooks : public std::enable_shared_from_this<PostTakeHooks> {
public:
    static std::shared_ptr<PostTakeHooks> make(std::weak_ptr<PostTakeHookHost> host, MainQueue& mainQueue);
    ~PostTakeHooks();
    PostTakeHooks(const PostTakeHooks&) = delete;
    PostTakeHooks& operator=(const PostTakeHooks&) = delete;

    // Installs the three take hooks on the controller, each holding these hooks weakly.
    void install(DictationController& controller);
    // The Slate store's title fetcher, holding these hooks weakly.
    std::function<std::string(const std::string& text, const CancelToken& token)> titleFetcher();
    // Every later hook acts as if the application were gone. Main thread.
    void shutdown();

    // The transform to freeze into a durable take; none when signed out.
    std::optional<PostCleanupTransform> snapshotDurableAutoTransform();
    // Applies the frozen transform with the take's own token source.
    std::string applyDurableAutoTransform(const std::string& text, const std::optional<DestinationContext>& context,
                                          const PostCleanupTransform& transform,
                                          const std::shared_ptr<TokenProvider>& tokens, const CancelToken& token);
    // Applies the current setting's transform to a live take.
    std::string applyAutoTransform(const std::string& text, const std::optional<DestinationContext>& context,
                                   const CancelToken& token);
    // A note's title; throws TitleFailed when the application is gone or nobody is signed in.
    std::string fetchTitle(const std::string& text, const CancelToken& token);

private:
    PostTakeHooks(std::weak_ptr<PostTakeHookHost> host, MainQueue& mainQueue);
    // Runs `read` with the living host on the main thread and waits for it; false when the host is
    // gone or the hooks were shut down (then `read` did not run). A stopped token ends the wait with
    // CancellationError.
    bool withHost(const CancelToken& token, const std::function<void(PostTakeHookHost&)>& read);

    std::weak_ptr<PostTakeHookHost> host_;
    MainQueue& mainQueue_;
    std::atomic<bool> closed_{false};
    std::shared_ptr<NoteTitler> slateTitler_; // made on the first title request; main thread
};

} // namespace scrivet
