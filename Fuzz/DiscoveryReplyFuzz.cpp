// The discovery reply reader on arbitrary server bytes: it fails only with a decoding error or a
// permanent durable failure, and what it accepts belongs to the asked take, holds at most 1,024
// operations, each kind and ID once, each ID the canonical one.

#include "ScrivetCore/Model/ASRRequestIdentity.hpp"
#include "ScrivetCore/Backend/BackendProvider.hpp"
#include "ScrivetCore/Model/ASRRetryClassifier.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

namespace {

[[noreturn]] void violated() { std::abort(); }

void check(bool holds) {
    if (!holds) violated();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace scrivet;
    static const std::string asked = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    try {
        const DurableOperationDiscovery discovery = BackendProvider::readDiscoveryReply(body, asked);
        check(Text::lowercased(discovery.takeID) == asked);
        check(discovery.operations.size() <= BackendProvider::maximumDiscoveredOperations);
        std::set<std::string> kinds, ids;
        for (const auto& operation : discovery.operations) {
            check(kinds.insert(operation.operationKind).second && ids.insert(operation.operationID).second);
            check(ASRRequestIdentity::operationID(asked, operation.operationKind) == operation.operationID);
        }
    } catch (const ScrivetError& error) {
        check(error.is<ScrivetError::Decoding>());
    } catch (const ASRPermanentTransportFailure& failure) {
        check(failure.message == "operation discovery take identity conflict" ||
              failure.message == "operation discovery identity conflict" ||
              failure.message == "operation discovery response is too large");
    } catch (...) {
        violated();
    }
    return 0;
}
