#pragma once

// QUORVEL_ASAN is defined in a build with AddressSanitizer, which reserves
// terabytes of address space for its shadow memory, keeps freed memory in
// quarantine and allocates with an allocator of its own: no address-space
// limit can be set under it, the resident set does not follow what the
// program frees, and glibc's allocator is not the one in use.
#if defined(__SANITIZE_ADDRESS__)
#define QUORVEL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORVEL_ASAN 1
#endif
#endif
