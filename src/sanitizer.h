// Whether this program is built with AddressSanitizer, which changes how a
// memory bound can be applied and what a confined process must keep. GCC
// says so with __SANITIZE_ADDRESS__, clang only through __has_feature.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define LUMASPLIT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUMASPLIT_ASAN 1
#endif
#endif

#ifdef LUMASPLIT_ASAN
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
