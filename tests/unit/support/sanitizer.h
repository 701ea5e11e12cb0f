// Whether this test program runs under a sanitizer (AddressSanitizer or ThreadSanitizer): some
// checks cannot hold there, and say so by skipping.
#pragma once

namespace tovi::test {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kUnderSanitizer = true;
#elif defined(__has_feature)
inline constexpr bool kUnderSanitizer = __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
inline constexpr bool kUnderSanitizer = false;
#endif

}  // namespace tovi::test
