// What the history page asks of the controller: a playable file of a past take, and a past take's
// audio run through the batch pipeline again. Neither touches the take state or the history row.

#include "ScrivetMac/Controller/DictationControllerDetail.hpp"

#include "ScrivetCore/Account/SessionManager.hpp"
#include "ScrivetCore/Store/AppStore.hpp"

#include <utility>

namespace scrivet {

namespace {
// Serves the history page from the main thread: it passes clip requests to the history service and
// runs old audio through a freshly built pipeline. reprocess first checks that nothing is
// recording or running, copies all settings it needs, then reads the pipeline's events in a worker
// task and replies on the main queue. Refusal, silence and failure all reach the caller as an
// empty result.
const Log& historyReprocessLog() {
    static const Log log("com.scrivet.mac", "history");
    return log;
}
} // namespace

void DictationController::ensureClipCached(const HistoryItem& item,
                                           std::function<void(std::optional<std::filesystem::path>)> done) {
    mainChecker_.assertOnSequence("DictationController::ensureClipCached");
    // Without a history service `done` runs inside this very call, so callers must be ready for an
    // immediate answer.
    if (!deps_.history) return done(std::nullopt);
    deps_.history->ensureClipCached(item, std::move(done));
}

// `done` is called at once when the request is refused and otherwise later, from the main queue.
void DictationController::reprocess(std::string wav, std::optional<std::string> language,
                                    std::function<void(std::optional<ReprocessResult>)> done) {
    mainChecker_.assertOnSequence("DictationController::reprocess");
    // A live take has priority.
    if (isRecording.value() || runTask_) return done(std::nullopt);
    // Serves only as the sign-in check; the pipeline that does the work is built separately below.
    if (!pipelineIfSignedIn("reprocess")) return done(std::nullopt);
    // The account's pipeline without a chosen clean-up host: every clean-up goes to the hosted backend.
    std::shared_ptr<TakePipeline> pipeline = deps_.makePipeline(deps_.sessions, nullptr);
    if (!pipeline) return done(std::nullopt);

    // Settings and dictionary are copied here on the main thread, so the worker does not touch the
    // store and later changes do not affect this run.
    const Settings settings = deps_.store->settings.value();
    TakePipeline::RunInput input;
    input.wav = std::move(wav);
    input.snapshot = std::make_shared<const DictionarySnapshot>(deps_.store->dictionary.value());
    input.enhanceEnabled = settings.enhanceEnabled;
    input.mode = settings.formattingMode;
    input.engine = settings.transcriptionEngine;
    // An empty language string is treated like none at all and replaced by the default.
    input.languages = {language && !language->empty() ? *language : std::string(reprocessDefaultLanguage)};
    input.romanize = false;

    postAndReply(
        tasks_, *deps_.mainQueue, weak_.weak(),
        [pipeline, input = std::move(input)](const CancelToken& token) mutable {
            std::optional<ReprocessResult> outcome;
            try {
                auto stream = pipeline->run(std::move(input), "short");
                // A stream that ends without a Completed event leaves the outcome empty.
                while (auto event = stream.next(token)) {
                    if (const auto* completed = event->as<PipelineEvent::Completed>()) {
                        const DictationResult& result = completed->result;
                        outcome = ReprocessResult{result.rawTranscript, result.cleanedText, result.usedLLM,
                                                  result.language};
                        break;
                    }
                    if (event->is<PipelineEvent::NoSpeech>() || event->is<PipelineEvent::Failed>()) break;
                }
            } catch (...) {
                // An exception after a requested stop is expected and not logged.
                if (!token.stop_requested())
                    historyReprocessLog().error("reprocess failed " +
                                                Log::kv("error", Log::describe(std::current_exception())));
                outcome.reset();
            }
            return outcome;
        },
        [done = std::move(done)](DictationController&, std::optional<ReprocessResult> outcome) { done(outcome); });
}

} // namespace scrivet
