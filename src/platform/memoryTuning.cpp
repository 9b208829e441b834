/*
 * On glibc, fixes the allocator's mapping threshold at 16 MiB and its trimming threshold at 32
 * MiB; elsewhere it has no effect.
 */
#include "platform/memoryTuning.h"

#include <cstdlib> // defines __GLIBC__ where it applies

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void keepTransferBuffers() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 16 << 20);
    mallopt(M_TRIM_THRESHOLD, 32 << 20);
#endif
}
