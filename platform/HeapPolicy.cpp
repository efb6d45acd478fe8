/*
 * Caps glibc's malloc arenas at kMaxArenas; without M_ARENA_MAX it does nothing.
 */
#include "platform/HeapPolicy.h"

#if __has_include(<malloc.h>)
#include <malloc.h>
#endif

namespace HeapPolicy {

void shareArenas()
{
#if defined(M_ARENA_MAX)
    mallopt(M_ARENA_MAX, kMaxArenas);
#endif
}

}  // namespace HeapPolicy
