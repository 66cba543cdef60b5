#pragma once
// Whether the build runs under AddressSanitizer, for code that cooperates with it (poisoning memory
// it keeps for reuse) and the tests that check it does. SCRIVET_ADDRESS_SANITIZER is 1 or 0.

#if defined(__SANITIZE_ADDRESS__)
#define SCRIVET_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SCRIVET_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef SCRIVET_ADDRESS_SANITIZER
#define SCRIVET_ADDRESS_SANITIZER 0
#endif

#if SCRIVET_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif
