/*
 * Classifies a stored exception by rethrowing it and catching it by type, since an exception_ptr
 * cannot be inspected directly. A null pointer gives false in both tests, and the final catch-all
 * keeps either from throwing.
 */
#include "ScrivetCore/Backend/CleanupHostFallback.hpp"

#include "ScrivetCore/Net/NetworkTypes.hpp"
#include "ScrivetCore/Support/Concurrency.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"

namespace scrivet {

bool CleanupHostFallback::crossesHost(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const ScrivetError& scrivet) {
        // For example 302, 401 and 503 give true, while 400, 404 and 429 give false and leave the
        // request on its host.
        if (const auto* http = scrivet.as<ScrivetError::Http>())
            return http->status == 401 || (http->status >= 300 && http->status <= 399) || http->status >= 500;
        return scrivet.is<ScrivetError::Network>();
    } catch (const TransportError&) {
        return true;
    } catch (...) {
        return false;
    }
}

bool CleanupHostFallback::isCancellation(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const ScrivetError& scrivet) {
        return scrivet.is<ScrivetError::Cancelled>();
    } catch (const CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace scrivet
