/*
 * Connects a finished take's text, and a note's title, to requests that need application state.
 * Each hook hops to the main thread through withHost() to read settings or obtain a client, then
 * makes its request on the calling thread, so the main thread isn't held for it. The closures
 * given out hold the hooks weakly, and the hooks hold the host weakly, so neither is kept alive by
 * a pending take. Where the host is gone or closed, transforms return the text they were given,
 * while titles throw.
 */
#include "ScrivetMac/Controller/PostTakeHooks.hpp"

#include "ScrivetMac/Controller/DictationController.hpp"
#include "ScrivetCore/Support/RunOnMain.hpp"

#include "ScrivetCore/Account/SessionManager.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/Text.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <stop_token>
#include <utility>

namespace scrivet {

namespace {

constexpr std::string_view customPrefix = "custom:";

// A function-local static is initialised once even when several workers log first at the same
// time.
const Log& transformLog() {
    static const Log log{"com.scrivet.mac", "capture"};
    return log;
}

// The text a transform gives back: its result, unless the request failed or answered only blanks,
// when the text stays as it was. A cancelled take stays cancelled.
std::string keepOnFailure(const std::string& text, const char* hook, const std::function<std::string()>& request) {
    try {
        std::string result = request();
        if (Text::trimmedView(result).empty()) {
            transformLog().notice(std::string("auto transform hook=") + hook + " outcome=blank text=kept");
            return text;
        }
        // Returned as received; the trimming above serves only the blank test.
        return result;
    } catch (const CancellationError&) {
        // Must be caught ahead of the catch-all, which would turn a cancelled take into one that
        // goes on with its old text.
        throw;
    } catch (...) {
        // The error is not written: an answer's body may quote the user's text.
        transformLog().notice(std::string("auto transform hook=") + hook + " outcome=failed text=kept");
    }
    return text;
}

} // namespace

std::string refineBy(NoteRefiner& refiner, const std::string& text, const PostCleanupTransform& transform,
                     const std::optional<DestinationContext>& context, const CancelToken& token) {
    if (const auto* custom = std::get_if<DurableTakeRequestSnapshot::CustomTransform>(&transform))
        return refiner.refine(text, custom->instruction, std::string("custom"), context, token);
    // std::get throws for any alternative but the built-in one, so a new kind of transform needs
    // its own branch above.
    const auto& builtin = std::get<DurableTakeRequestSnapshot::BuiltinTransform>(transform);
    return refiner.refine(text, std::nullopt, builtin.wireID, context, token);
}

std::optional<PostCleanupTransform> resolveAutoTransform(
    std::string_view setting, const std::function<std::optional<std::string>(const std::string& id)>& prompt) {
    // "custom:abc" looks up "abc"; a bare "custom:" names nothing and doesn't reach the lookup.
    if (setting.starts_with(customPrefix)) {
        const std::string id(setting.substr(customPrefix.size()));
        if (id.empty()) return std::nullopt;
        // The result carries the prompt itself, not the id, so a transform frozen into a durable
        // take is unaffected by later edits to the prompt.
        if (auto found = prompt(id)) return DurableTakeRequestSnapshot::CustomTransform{std::move(*found)};
        return std::nullopt;
    }
    // The match is exact and case-sensitive, so "Polish" names no transform.
    if (setting == "polish" || setting == "promptEngineer")
        return DurableTakeRequestSnapshot::BuiltinTransform{std::string(setting)};
    return std::nullopt;
}

std::shared_ptr<PostTakeHooks> PostTakeHooks::make(std::weak_ptr<PostTakeHookHost> host,
                                                   MainQueue& mainQueue) {
    // The constructor is private, which rules out std::make_shared. Shared ownership is required,
    // because install() and titleFetcher() use weak_from_this().
    return std::shared_ptr<PostTakeHooks>(new PostTakeHooks(std::move(host), mainQueue));
}

PostTakeHooks::PostTakeHooks(std::weak_ptr<PostTakeHookHost> host, MainQueue& mainQueue)
    : host_(std::move(host)), mainQueue_(mainQueue) {}

PostTakeHooks::~PostTakeHooks() = default;

// Atomic because withHost() reads it on the caller's thread as well as on the main thread.
void PostTakeHooks::shutdown() { closed_ = true; }

// Each call hops on its own, so that a stopped token ends its wait at once: a take cancelled while the
// main thread waits for it (joining the controller's tasks at quit) must not wait for that thread.
bool PostTakeHooks::withHost(const CancelToken& token, const std::function<void(PostTakeHookHost&)>& read) {
    // Spares the hop when already closed. The second check, on the main thread, catches a shutdown
    // that happened while the hop was waiting.
    if (closed_) return false;
    bool alive = false;
    const bool ran = runOnMain(mainQueue_, token, [&] {
        if (closed_) return;
        // The strong reference keeps the host alive for the whole of `read`.
        if (auto host = host_.lock()) {
            alive = true;
            read(*host);
        }
    });
    // A hop that did not run has two outcomes: a stopped token throws here, and anything else is
    // reported as false.
    if (!ran) checkCancellation(token);
    return ran && alive;
}

void PostTakeHooks::install(DictationController& controller) {
    std::weak_ptr<PostTakeHooks> weak = weak_from_this();
    DictationController::AutoTransforms transforms;
    transforms.snapshotDurable = [weak]() -> std::optional<PostCleanupTransform> {
        auto self = weak.lock();
        return self ? self->snapshotDurableAutoTransform() : std::nullopt;
    };
    transforms.applyDurable = [weak](const std::string& text, const std::optional<DestinationContext>& context,
                                     const PostCleanupTransform& transform,
                                     const std::shared_ptr<OwnerBoundTokenProvider>& tokens, CancelToken token) {
        // The lock holds the hooks for the length of the call, so releasing the last outside
        // reference during a request doesn't destroy them under it. If they are already gone, the
        // take keeps its text.
        auto self = weak.lock();
        return self ? self->applyDurableAutoTransform(text, context, transform, tokens, token) : text;
    };
    transforms.apply = [weak](const std::string& text, const std::optional<DestinationContext>& context,
                              CancelToken token) {
        auto self = weak.lock();
        return self ? self->applyAutoTransform(text, context, token) : text;
    };
    controller.setAutoTransforms(std::move(transforms));
}

std::function<std::string(const std::string&, const CancelToken&)> PostTakeHooks::titleFetcher() {
    return [weak = weak_from_this()](const std::string& text, const CancelToken& token) -> std::string {
        auto self = weak.lock();
        // A title has no earlier value to fall back on, so the absence of the hooks is an error
        // here.
        if (!self) throw TitleFailed{};
        return self->fetchTitle(text, token);
    };
}

std::optional<PostCleanupTransform> PostTakeHooks::snapshotDurableAutoTransform() {
    std::optional<PostCleanupTransform> transform;
    // This hook receives no token, so its caller can't cancel the hop. The returned flag can be
    // ignored, because `transform` stays empty whenever the read didn't run.
    withHost({}, [&](PostTakeHookHost& host) {
        if (!host.isSignedIn()) return;
        transform = resolveAutoTransform(host.autoApplyTransformSetting(),
                                         [&](const std::string& id) { return host.customTransformPrompt(id); });
    });
    return transform;
}

std::string PostTakeHooks::applyDurableAutoTransform(const std::string& text,
                                                     const std::optional<DestinationContext>& context,
                                                     const PostCleanupTransform& transform,
                                                     const std::shared_ptr<TokenProvider>& tokens,
                                                     const CancelToken& token) {
    // The frozen transform must run with the take's own tokens; without them the text is kept and
    // no hop is made.
    if (!tokens) return text;
    std::shared_ptr<NoteRefiner> refiner;
    // Only the client is made on the main thread; refine() blocks, so it runs afterwards on the
    // caller's thread.
    withHost(token, [&](PostTakeHookHost& host) { refiner = host.makeRefiner(tokens); });
    if (!refiner) return text;
    return keepOnFailure(text, "durable", [&] { return refineBy(*refiner, text, transform, context, token); });
}

std::string PostTakeHooks::applyAutoTransform(const std::string& text, const std::optional<DestinationContext>& context,
                                              const CancelToken& token) {
    std::optional<PostCleanupTransform> resolution;
    std::shared_ptr<PostTakeHookHost> host;
    // Sign-in, setting and prompt are read in one hop, so they belong to the same moment.
    withHost(token, [&](PostTakeHookHost& living) {
        if (!living.isSignedIn()) return;
        resolution = resolveAutoTransform(living.autoApplyTransformSetting(),
                                          [&](const std::string& id) { return living.customTransformPrompt(id); });
        // `living` is valid only during the read. The strong reference taken here keeps the host
        // alive while applyLiveAutoTransform() runs on the worker.
        if (resolution) host = host_.lock();
    });
    if (!resolution || !host) return text;
    return keepOnFailure(text, "live",
                         [&] { return host->applyLiveAutoTransform(text, context, *resolution, token); });
}

std::string PostTakeHooks::fetchTitle(const std::string& text, const CancelToken& token) {
    std::shared_ptr<NoteTitler> titler;
    withHost(token, [&](PostTakeHookHost& host) {
        if (!host.isSignedIn()) return;
        // The client is made once and reused. The member is touched only inside this main-thread
        // read, so it needs no lock, and sign-in is checked each time before it is handed out.
        if (!slateTitler_) slateTitler_ = host.makeTitler();
        titler = slateTitler_;
    });
    // Covers being signed out, shut down or without a host. Errors from the request itself pass
    // through unchanged, unlike those of the transforms.
    if (!titler) throw TitleFailed{};
    return titler->title(text, token);
}

} // namespace scrivet
