// Whether this build checks every memory access (AddressSanitizer, MemorySanitizer) or every
// thread's accesses (ThreadSanitizer). Code that hands memory around outside the heap, tells
// the checker about its own locks, or gives work a fixed time asks here.
#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define TW_CHECKS_MEMORY 1
#endif
#if __has_feature(thread_sanitizer)
#define TW_CHECKS_THREADS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(TW_CHECKS_MEMORY)
#define TW_CHECKS_MEMORY 1
#endif
#if defined(__SANITIZE_THREAD__) && !defined(TW_CHECKS_THREADS)
#define TW_CHECKS_THREADS 1
#endif

namespace tw {

#if defined(TW_CHECKS_MEMORY)
inline constexpr bool kBuildChecksMemory = true;
#else
inline constexpr bool kBuildChecksMemory = false;
#endif
#if defined(TW_CHECKS_THREADS)
inline constexpr bool kBuildChecksThreads = true;
#else
inline constexpr bool kBuildChecksThreads = false;
#endif

}  // namespace tw
