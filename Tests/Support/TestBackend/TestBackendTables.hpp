#pragma once
// Remote procedures of the account tables on the test backend, acting on the stateful REST tables.

#include "Support/TestBackend/TestBackend.hpp"
#include "Support/TestBackend/TestBackendAuth.hpp"
#include "Support/TestBackend/TestBackendRest.hpp"

namespace scrivet::test {

// "rpc/tombstone_dictation_clip": marks the caller's clip row "p_id" deleted (creating a tombstone
// when there is none) and answers, as JSON text, the row's stored "storage_path", else
// "p_fallback_storage_path".
void routeClipTombstone(TestBackend& backend, TestAuthBackend& auth, TestRestBackend& rest);

} // namespace scrivet::test
