#include "platform/tuneAllocator.h"

#include <cstdlib> // defines __GLIBC__ on glibc systems

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void tuneAllocator() {
#if defined(__GLIBC__)
    // The TLS layer copies each piece of a transfer through a few buffers of a
    // megabyte or more, allocated and freed for every piece. With glibc's
    // adaptive defaults these come from fresh mappings, or the top of the heap
    // is trimmed after each free, so every piece faults its pages in again:
    // that costs several times the encryption itself. Fixed thresholds above
    // those sizes keep the pages; the process's peak use stays what it was.
    mallopt(M_MMAP_THRESHOLD, 16 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}
