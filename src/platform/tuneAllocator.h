#pragma once

// Keeps the memory of large transient buffers in the process instead of handing
// it back to the system after every use. Call once, first thing in main().
void tuneAllocator();
