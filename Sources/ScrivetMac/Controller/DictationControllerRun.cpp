// The pipeline run of a stopped take: one worker follows the route's event stream and hands every step
// that touches the take to the main thread, where it is applied only while the take's generation is
// current. Every way out settles the durable take's bookkeeping once.

#include "ScrivetMac/Controller/DictationControllerDetail.hpp"
#include "ScrivetMac/Controller/TriggerTrace.hpp"

#include "ScrivetCore/Model/LatencyLine.hpp"
#include "ScrivetCore/Model/TakeLatencyMarks.hpp"
#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"
#include "ScrivetCore/Support/Text.hpp"

namespace scrivet {

namespace {

constexpr std::uint64_t cleaningPublishIntervalNanos = 100'000'000; // 0.1 s
constexpr double failureIdleSeconds = 3.0;
constexpr double benchmarkIdleSeconds = 0.1;

TakeFinishing::Insertion::Destination finishingDestination(const ControllerTakeDestination& destination) {
    TakeFinishing::Insertion::Destination out;
    if (const auto* slate = destination.asSlate()) {
        out.focusedApp = false;
        out.handsFree = slate->handsFree;
        out.noteID = slate->noteID;
    }
    return out;
}

std::string sendLine(FormattingMode mode, const std::optional<DestinationContext>& context) {
    std::string line = "ctx-format send mode=" + std::string(toRaw(mode));
    line += " kind=" + (context ? std::string(toRaw(context->kind)) : std::string("nil"));
    line += " app=" + (context ? context->app : std::string("nil"));
    line += context && context->isMeaningful() ? " meaningful=true" : " meaningful=false";
    return line;
}

bool isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (const ScrivetError& failure) {
        return failure.is<ScrivetError::Cancelled>();
    } catch (...) {
        return false;
    }
}

bool isDiscardedRealtimeTake(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const SonioxTakeDiscarded&) {
        return true;
    } catch (...) {
        return false;
    }
}

// The take's steps line, its recognition, clean-up and paste read from the latency clock and marks.
std::string stopStepsLine(TakeStopSteps& steps, const std::optional<ASRTakeRequestContext>& request,
                          const TakeLatencyMarks& marks) {
    using Stage = LatencyInstrumentation::Stage;
    if (const TakeLatencyClock* clock = request ? request->latencyClock.get() : nullptr) {
        steps.mark(TakeStopSteps::Step::uploadStarted, clock->tick(Stage::firstUploadByte));
        steps.mark(TakeStopSteps::Step::transcriptReady, clock->tick(Stage::rawTranscriptReady));
        steps.mark(TakeStopSteps::Step::cleanedTextReady, clock->tick(Stage::finalTextReady));
    }
    steps.mark(TakeStopSteps::Step::insertDispatched, marks.tick(Stage::insertDispatched));
    return steps.render(LatencyLine::opaqueTakeID(marks.takeID()).value_or("-"));
}

} // namespace

void DictationController::runPipeline(std::string wav, std::shared_ptr<ChunkedTranscriptionSession> chunkedSession,
                                      TakeDestination destination, std::optional<TakeExecution> execution,
                                      std::function<void(const std::string& wav)> onPipelineDispatched,
                                      std::optional<std::string> failedDurableTakeID,
                                      std::shared_ptr<RealtimeTake> sonioxAttempt,
                                      std::optional<ASRTakeRequestContext> ephemeralRequestContext) {
    mainChecker_.assertOnSequence("DictationController::runPipeline");
    auto context = std::make_shared<RunContext>();
    context->generation = generation_;
    context->chunkedSession = std::move(chunkedSession);
    context->destination = destination;
    context->onPipelineDispatched = std::move(onPipelineDispatched);
    context->failedDurableTakeID = std::move(failedDurableTakeID);
    context->sonioxAttempt = std::move(sonioxAttempt);

    // A take is durable only through its durable capture; otherwise nothing of the record is used.
    TakePipeline::RunInput& input = context->input;
    const Settings& settings = deps_.store->settings.value();
    if (execution && execution->durableCapture) {
        input.snapshot = execution->snapshot;
        input.enhanceEnabled = execution->enhanceEnabled && !commandInputSink_;
        input.mode = execution->mode;
        input.engine = execution->engine;
        input.languages = execution->languages;
        input.romanize = execution->romanize;
        input.context = execution->context ? execution->context : capturedContext_;
        input.requestContext = execution->requestContext ? execution->requestContext : ephemeralRequestContext;
        context->durableTakeID = execution->durableCapture->identity.takeID;
        context->destinationLease = execution->destinationLease;
        context->durableExecution = std::move(execution);
    } else {
        input.snapshot = std::make_shared<const DictionarySnapshot>(deps_.store->dictionary.value());
        input.enhanceEnabled = settings.enhanceEnabled && !commandInputSink_;
        input.mode = settings.formattingMode;
        input.engine = settings.transcriptionEngine;
        auto language = takeLanguage(destination);
        input.languages = std::move(language.languages);
        input.romanize = language.romanize;
        input.context = capturedContext_;
        input.requestContext = std::move(ephemeralRequestContext);
    }
    // A durable batch take's upload waits for its audio on disk, not for the whole seal (runBody).
    if (context->isDurable() && !context->sonioxAttempt && !context->chunkedSession && input.requestContext) {
        input.requestContext->audioOnDisk = [session = context->durableExecution->durableCapture,
                                             weak = std::weak_ptr<RunContext>(context), &clock = clock_] {
            if (session) session->awaitStopWritten();
            if (const auto run = weak.lock()) run->steps.mark(TakeStopSteps::Step::audioOnDisk, clock.uptimeNanos());
        };
    }
    context->takeMarks = input.requestContext ? input.requestContext->latencyMarks : nullptr;
    if (context->takeMarks) {
        // The stop hands the take over here, right after the capture returned its audio.
        context->steps.mark(TakeStopSteps::Step::stopRequested,
                            context->takeMarks->tick(LatencyInstrumentation::Stage::stopRequested));
        context->steps.mark(TakeStopSteps::Step::captureStopped, monotonicNanos());
    }
    input.lastPartial = lastPartial_;
    // The run holds the audio; the pipeline is handed its own copy at dispatch (runBody).
    context->wav = std::move(wav);

    if (context->isDurable())
        durableFailureFallback_ = DurableFailureFallback{*context->durableTakeID, context->wav, destination,
                                                         context->durableExecution, context->chunkedSession,
                                                         context->generation};
    TriggerTrace::log(sendLine(input.mode, input.context));
    lastSTTActivity_ = clock_.now();
    activeForegroundDurableTakeID_ = context->durableTakeID;

    context->handle = std::make_shared<RunHandle>();
    runTask_ = context->handle;
    spawn(context->handle, [this, context](CancelToken token) { runBody(context, token); });
}

std::shared_ptr<TakePipeline> DictationController::pipelineFor(const RunContext& context) {
    if (context.durableExecution && context.durableExecution->durablePipeline)
        return context.durableExecution->durablePipeline;
    return ensurePipeline();
}

void DictationController::runBody(const std::shared_ptr<RunContext>& context, const CancelToken& token) {
    const RunHandle& task = *context->handle;
    RunState run;
    context->steps.mark(TakeStopSteps::Step::runStarted, clock_.uptimeNanos());
    try {
        std::shared_ptr<TakePipeline> pipeline;
        if (!onMain(task, [&](DictationController& self) { pipeline = self.pipelineFor(*context); })) return;
        const auto dispatched = [&] {
            return onMain(task, [&](DictationController& self) {
                if (!run.pipelineDispatched && context->onPipelineDispatched) context->onPipelineDispatched(context->wav);
                run.pipelineDispatched = true;
                run.lastCleaningPublish = self.monotonicNanos();
            });
        };
        // A batch or chunked durable take sends the audio of its stop only once its journal holds it:
        // killed while the upload is under way, the app then finds on disk the audio the server has.
        // That needs the stop written, not the seal's last syncs, which go on beside the upload; the
        // take's outcome waits for the whole seal. A batch take prepares its upload meanwhile, which
        // waits for the stop itself (audioOnDisk); a chunked one waits here.
        const std::shared_ptr<MacDurableCaptureSession> durable =
            context->durableExecution ? context->durableExecution->durableCapture : nullptr;
        const bool sealed = durable && !context->sonioxAttempt;
        if (sealed) {
            if (!dispatched()) return;
            if (context->chunkedSession) {
                durable->awaitStopWritten();
                context->steps.mark(TakeStopSteps::Step::audioOnDisk, clock_.uptimeNanos());
            }
        }
        TakePipeline::RunInput input = context->input;
        input.wav = context->wav;
        AsyncStream<PipelineEvent> stream;
        if (context->sonioxAttempt) {
            stream = context->sonioxAttempt->pipelineEvents(pipeline, std::move(input));
        } else if (context->chunkedSession) {
            stream = pipeline->runChunked(context->chunkedSession, std::move(input), true);
        } else {
            stream = pipeline->run(std::move(input), "short");
        }
        if (sealed) {
            durable->awaitJournalSealed();
            // Dispatched before the seal: the clean-up's text is shown an interval after it at the soonest.
            run.lastCleaningPublish = clock_.uptimeNanos();
        } else if (!dispatched()) {
            return;
        }

        // What changes only the text shown (a partial, the transcript, the clean-up so far) goes to the
        // main thread with the event behind it when that one is already here, in one visit and in order:
        // after the seal, the transcript, the clean-up and the result are often all waiting, and each
        // visit waits behind whatever the main thread is drawing. Nothing is held back while the stream
        // has nothing more.
        std::vector<PipelineEvent> shown;
        const auto showAll = [&](DictationController& self) {
            bool keepGoing = true;
            for (const auto& each : shown) {
                keepGoing = self.handleEvent(*context, run, each, std::nullopt);
                if (!keepGoing) break;
            }
            shown.clear();
            return keepGoing;
        };
        // A durable take has one outcome: once it is recorded, what the stream still sends (a second
        // completion, no speech, an error) is drained unapplied, so nothing more is recorded, inserted,
        // deleted or shown for the take.
        for (;;) {
            if (!shown.empty() && !stream.hasBuffered()) {
                bool keepGoing = false;
                if (!onMain(task, [&](DictationController& self) { keepGoing = showAll(self); })) return;
                if (!keepGoing) break;
            }
            auto event = stream.next(token);
            if (!event) break;
            if (run.durableOutcomeRecorded) continue;
            if (const auto* completed = event->as<PipelineEvent::Completed>()) {
                if (!complete(context, run, completed->result, showAll)) break;
                continue;
            }
            // Nothing is shown for it.
            if (event->is<PipelineEvent::CleaningStarted>()) continue;
            // A streamed clean-up sends a delta every few words: they gather here, and the main thread is
            // visited only when the text shown is due to change, so that the result behind them does not
            // wait for a visit per delta.
            if (const auto* delta = event->as<PipelineEvent::CleanedDelta>()) {
                run.cleanedSoFar += delta->text;
                const std::uint64_t now = clock_.uptimeNanos();
                if (now - run.lastCleaningPublish < cleaningPublishIntervalNanos) continue;
                // Due: the deltas behind it gather until the next interval, whenever its visit comes.
                run.lastCleaningPublish = now;
            }
            // The transcript's arrival is its time, not its visit's (marked here alone).
            if (event->is<PipelineEvent::FinalTranscript>() && context->takeMarks)
                context->takeMarks->mark(LatencyInstrumentation::Stage::evidenceAccepted, clock_.uptimeNanos());
            const bool showsOnly = event->is<PipelineEvent::Partial>() || event->is<PipelineEvent::FinalTranscript>() ||
                                   event->is<PipelineEvent::CleanedDelta>() ||
                                   event->is<PipelineEvent::OfflineFallback>();
            if (showsOnly) {
                shown.push_back(std::move(*event));
                continue;
            }
            // The no-speech notice reads the whole take: done here, off the main thread.
            const auto noSpeechText = event->is<PipelineEvent::NoSpeech>() ? noSpeechNotice(context->wav) : std::nullopt;
            bool keepGoing = false;
            if (!onMain(task, [&](DictationController& self) {
                    keepGoing = showAll(self) && self.handleEvent(*context, run, *event, noSpeechText);
                }))
                return;
            if (!keepGoing) break;
        }
    } catch (...) {
        const auto error = std::current_exception();
        if (!onMain(task, [&](DictationController& self) {
                if (run.durableOutcomeRecorded)
                    self.captureLog_.notice("run error after the take's outcome ignored: " + Log::describe(error));
                else
                    self.handleRunError(*context, run, error);
            }))
            return;
    }
    onMain(task, [&](DictationController& self) { self.finishRun(*context, run); });
}

bool DictationController::handleEvent(RunContext& context, RunState& run, const PipelineEvent& event,
                                      std::optional<std::string_view> noSpeechText) {
    if (context.generation != generation_) return false;
    if (const auto* partial = event.as<PipelineEvent::Partial>()) {
        setState(State::listening(partial->text));
    } else if (const auto* final = event.as<PipelineEvent::FinalTranscript>()) {
        setState(State::cleaning(final->text));
        run.finalTranscriptSeen = true;
    } else if (event.is<PipelineEvent::CleanedDelta>()) {
        // The run gathered the text, and noted the time, because it is due to be shown.
        setState(State::cleaning(run.cleanedSoFar));
    } else if (const auto* failed = event.as<PipelineEvent::Failed>()) {
        // A durable take's outcome is settled by what follows.
        if (!context.isDurable()) {
            commandInputSink_ = nullptr;
            commandTake_ = false;
            fail(friendlyRawMessage(failed->text));
            finishing().emitLatencyLine(context.takeMarks);
        }
    } else if (const auto* fallback = event.as<PipelineEvent::OfflineFallback>()) {
        setState(State::cleaning(fallback->text));
        run.offlineFallbackBeforeFinal = run.offlineFallbackBeforeFinal || !run.finalTranscriptSeen;
    } else if (event.is<PipelineEvent::NoSpeech>()) {
        if (benchmarkTake_) {
            if (context.isDurable()) {
                deps_.durability->discard(context.durableExecution->durableCapture, "latency_benchmark_no_speech");
                run.durableOutcomeRecorded = true;
            }
            benchmarkTake_ = false;
            commandInputSink_ = nullptr;
            commandTake_ = false;
            setState(State::idle());
            return false;
        }
        commandInputSink_ = nullptr;
        commandTake_ = false;
        if (context.isDurable()) {
            if (auto takeUUID = Uuid::parse(*context.durableTakeID)) {
                // The take's own deletion cancels nothing of its run: no idle flashes before its notice.
                if (activeForegroundDurableTakeID_ == context.durableTakeID) activeForegroundDurableTakeID_.reset();
                run.durableOutcomeRecorded = deps_.durability->deleteTake(*context.durableTakeID);
                deps_.store->removeHistory(*takeUUID);
            }
        }
        if (noSpeechText) showOutcome(State::noSpeech(std::string(*noSpeechText)), {}, failureIdleSeconds);
        else setState(State::idle());
        finishing().emitLatencyLine(context.takeMarks);
    }
    return true;
}

bool DictationController::complete(const std::shared_ptr<RunContext>& context, RunState& run,
                                   const DictationResult& result,
                                   const std::function<bool(DictationController&)>& showFirst) {
    const RunHandle& task = *context->handle;
    const bool focusedApp = context->destination.isFocusedApp();
    bool proceed = false;
    bool provisional = false;
    bool recorded = false; // the durable take's result, recorded on the main thread
    std::function<std::string(CancelToken)> transform;
    const auto recordDurableResult = [&](DictationController& self, const std::string& cleanedText) {
        run.durableOutcomeRecorded = true;
        recorded = true;
        MacDurableResult durableResult{result.rawTranscript, cleanedText, result.usedLLM, result.language, {}, {}};
        if (result.biasTrace) {
            durableResult.promptTerms = result.biasTrace->promptTerms;
            durableResult.hintTerms = result.biasTrace->hintTerms;
        }
        self.deps_.durability->recordResult(*context->durableTakeID, durableResult);
    };
    // A durable take into a focused field checks its destination while its result waits for the main
    // thread, unless a transform may come first (the check then follows the transform).
    const auto& execution = context->durableExecution;
    const bool mayTransform = execution && execution->durableRecipe &&
                              execution->durableRecipe->autoApplyTransform && execution->durableTokens;
    std::optional<bool> checkedMeanwhile;
    const auto checkMeanwhile = [&] {
        if (focusedApp && context->isDurable() && !mayTransform)
            checkedMeanwhile = leaseStillCurrent(context->destinationLease);
    };
    // Made meanwhile only where no transform can follow, so that answer still holds.
    const auto stillCurrentNow = [&] {
        return checkedMeanwhile ? *checkedMeanwhile : leaseStillCurrent(context->destinationLease);
    };
    // Every visit to the main thread waits for it behind whatever it is drawing: the road from the
    // result to the paste visits it as rarely as it can.
    if (!onMain(task, [&](DictationController& self) {
            if (!showFirst(self) || context->generation != self.generation_) return;
            if (context->takeMarks)
                context->takeMarks->mark(LatencyInstrumentation::Stage::finalTextReady, self.monotonicNanos());
            context->steps.mark(TakeStopSteps::Step::resultReceived, self.monotonicNanos());
            self.latencyLog_.notice("cleanup result received chars=" +
                                    std::to_string(Text::graphemeCount(result.cleanedText)));
            if (self.benchmarkTake_) {
                if (context->isDurable()) {
                    self.deps_.durability->discard(context->durableExecution->durableCapture,
                                                   "latency_benchmark_complete");
                    run.durableOutcomeRecorded = true;
                }
                self.benchmarkTake_ = false;
                self.commandInputSink_ = nullptr;
                self.commandTake_ = false;
                self.setState(State::inserted(result.cleanedText));
                self.scheduleIdleReset(benchmarkIdleSeconds);
                return;
            }
            proceed = true;
            const MacDurableOfflineFallbackPolicy policy{run.finalTranscriptSeen, run.offlineFallbackBeforeFinal};
            provisional = policy.completion(context->isDurable()) == MacDurableOfflineFallbackPolicy::Completion::provisional;
            if (provisional) return;
            const bool transforms =
                !self.onboardingSink_ && !self.commandInputSink_ && !self.benchmarkTake_ && focusedApp;
            const auto& input = context->input;
            if (transforms && !context->isDurable() && self.autoTransforms_.apply) {
                self.setState(State::cleaning(result.cleanedText));
                transform = [apply = self.autoTransforms_.apply, text = result.cleanedText,
                             taskContext = input.context](CancelToken token) { return apply(text, taskContext, token); };
            } else if (transforms && mayTransform && self.autoTransforms_.applyDurable) {
                self.setState(State::cleaning(result.cleanedText));
                transform = [apply = self.autoTransforms_.applyDurable, text = result.cleanedText,
                             taskContext = input.context, kind = *execution->durableRecipe->autoApplyTransform,
                             tokens = execution->durableTokens](CancelToken token) {
                    return apply(text, taskContext, kind, tokens, token);
                };
            }
            // Without a transform the text is final: a durable take records it in this visit.
            if (!transform && context->isDurable()) recordDurableResult(self, result.cleanedText);
        }, checkMeanwhile))
        return false;
    if (!proceed) return false;
    const TakeFinishing::Insertion::Destination destination = finishingDestination(context->destination);

    if (provisional) {
        const bool stillCurrent = focusedApp && stillCurrentNow();
        onMain(task, [&](DictationController& self) {
            if (context->generation != self.generation_) return;
            self.finishing().finishProvisionalInsertion(context->generation, result.cleanedText, destination,
                                                        stillCurrent, context->takeMarks);
            self.finishing().emitLatencyLine(context->takeMarks);
            self.deps_.durability->recordProvisionalFallback(*context->durableTakeID);
            run.durableOutcomeRecorded = true;
        });
        return false;
    }

    std::string cleaned = result.cleanedText;
    if (transform) {
        cleaned = transform(context->handle->token());
        bool current = false;
        if (!onMain(task, [&](DictationController& self) { current = context->generation == self.generation_; }) ||
            !current)
            return false;
    }

    std::optional<bool> stillCurrent;
    if (context->isDurable()) {
        if (!recorded && !onMain(task, [&](DictationController& self) { recordDurableResult(self, cleaned); }))
            return false;
        if (focusedApp) stillCurrent = stillCurrentNow();
    }

    // A durable take whose focus was read for it inserts only while it is still the current take.
    const bool checksCurrent = context->isDurable() && focusedApp;
    bool current = true;
    const bool visited = onMain(task, [&](DictationController& self) {
        current = !checksCurrent || context->generation == self.generation_;
        if (!current) return;
        {
            TakeFinishing::Insertion insertion;
            insertion.generation = context->generation;
            insertion.raw = result.rawTranscript;
            insertion.cleaned = cleaned;
            insertion.usedLLM = result.usedLLM;
            insertion.wav = context->wav;
            insertion.biasTrace = result.biasTrace;
            insertion.language = result.language;
            insertion.destination = destination;
            insertion.preTransformCleaned = result.cleanedText;
            insertion.durableTakeID = context->durableTakeID;
            insertion.destinationLease = context->destinationLease;
            insertion.destinationLeaseStillCurrent = stillCurrent;
            insertion.recovered = false;
            insertion.modeOverride = std::string(toRaw(context->input.mode));
            insertion.takeMarks = context->takeMarks;
            context->steps.mark(TakeStopSteps::Step::insertStarted, self.monotonicNanos());
            const bool ok = self.finishing().finishInsertion(insertion);
            self.finishing().emitLatencyLine(context->takeMarks);
            if (context->takeMarks)
                self.latencyLog_.notice(stopStepsLine(context->steps, context->input.requestContext, *context->takeMarks));
            if (context->failedDurableTakeID) run.fallbackResultPreserved = ok;
        }
    });
    return (visited || !checksCurrent) && current;
}

void DictationController::handleRunError(RunContext& context, RunState& run, std::exception_ptr error) {
    const bool current = context.generation == generation_;
    if (isDiscardedRealtimeTake(error)) {
        run.durableOutcomeRecorded = true;
        finishing().emitLatencyLine(context.takeMarks);
        if (current) {
            commandInputSink_ = nullptr;
            commandTake_ = false;
            setState(State::idle());
        }
        return;
    }
    if (isCancellation(error)) return; // the clean-up records the cancellation of a durable take
    bool kept = false;
    if (context.isDurable()) {
        const auto recorded = durableFailure(error);
        deps_.durability->recordFailure(*context.durableTakeID, recorded);
        run.durableOutcomeRecorded = true;
        kept = retriedInBackground(recorded);
    }
    finishing().emitLatencyLine(context.takeMarks);
    if (current) {
        commandInputSink_ = nullptr;
        benchmarkTake_ = false;
        // A kept take is no failure to the user: its recording finishes without them.
        if (kept) showOutcome(State::kept(std::string(keptNotice)), "Funk", failureIdleSeconds);
        else fail(friendlyError(error));
    }
}

void DictationController::finishRun(RunContext& context, RunState& run) {
    if (!run.pipelineDispatched) {
        run.pipelineDispatched = true;
        if (context.onPipelineDispatched) context.onPipelineDispatched(context.wav);
    }
    if (context.isDurable()) {
        if (!run.durableOutcomeRecorded) {
            run.durableOutcomeRecorded = true;
            deps_.durability->recordFailure(*context.durableTakeID, std::make_exception_ptr(ScrivetError::cancelled()));
            // A run that ended without an outcome while its take is still shown (a stream that stopped
            // without a result): the coordinator keeps the recording and retries it, and the overlay
            // says so rather than staying on the take's work.
            if (context.generation == generation_ && !isRecording.value() && state.value().isInProgress())
                showOutcome(State::kept(std::string(keptNotice)), "Funk", failureIdleSeconds);
        }
        if (activeForegroundDurableTakeID_ == context.durableTakeID) activeForegroundDurableTakeID_.reset();
    }
    if (const auto& failedID = context.failedDurableTakeID) {
        deps_.durability->foregroundFallbackFinished(*failedID, context.wav, run.fallbackResultPreserved);
        if (activeFailedDurableFallbackTakeID_ == failedID) activeFailedDurableFallbackTakeID_.reset();
    }
    if (durableFailureFallback_ && durableFailureFallback_->generation == context.generation)
        durableFailureFallback_.reset();
    if (sonioxAttempt_ && sonioxAttempt_ == context.sonioxAttempt) sonioxAttempt_.reset();
    if (context.generation == generation_) runTask_.reset();
}

} // namespace scrivet
