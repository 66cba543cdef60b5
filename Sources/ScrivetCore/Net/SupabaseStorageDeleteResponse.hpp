#pragma once
// Whether an object-storage delete left the object gone: removed now, or missing already.

#include <string_view>

namespace scrivet::SupabaseStorageDeleteResponse {

// True for 2xx and 404, and for a 400 whose body holds each of "statusCode", "error" and "message"
// exactly once and says 404, "not_found" and "object not found" (in any case).
bool isSuccessOrMissing(int httpStatus, std::string_view body);

} // namespace scrivet::SupabaseStorageDeleteResponse
