#pragma once

// Keeps freed buffers of a few MiB in the process instead of returning them to
// the system at once. Socket and TLS layers allocate and free such buffers for
// every read and write; mapping fresh pages each time costs more than the
// transfer itself.
void keepTransferBuffers();
