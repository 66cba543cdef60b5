#include "ScrivetCore/Support/Concurrency.hpp"

#include "ScrivetCore/Support/Log.hpp"

namespace scrivet {

namespace {
Log kitLog() { return Log("com.scrivet.core", "concurrency"); }
} // namespace

void detail::runLoggingErrors(std::string_view where, const std::function<void()>& work) {
    try {
        work();
    } catch (const std::exception& e) {
        kitLog().fault("work threw " + Log::kv("in", where) + " " + Log::kv("error", e.what()));
    } catch (...) {
        kitLog().fault("work threw " + Log::kv("in", where) + " error=unknown");
    }
}

void detail::logUnreceivedError(std::string_view where, const std::exception_ptr& error) {
    if (!error) return;
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        // The expected ending of cancelled work, not a failure: whoever cancelled it knows, and a
        // line for every cancelled task would bury the ones that matter.
    } catch (const std::exception& e) {
        kitLog().error("error nobody received " + Log::kv("in", where) + " " + Log::kv("error", e.what()));
    } catch (...) {
        kitLog().error("error nobody received " + Log::kv("in", where) + " error=unknown");
    }
}

} // namespace scrivet
