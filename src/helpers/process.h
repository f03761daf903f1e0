#pragma once

namespace kivora {

// What the process sets up before anything else, for the window and the command line alike. On POSIX
// systems a file-size limit (ulimit -f) makes the kernel send SIGXFSZ, which ends the program mid-write
// and leaves a truncated file; with the signal ignored the write fails with EFBIG instead, and every writer
// reports it and removes what it began, as on a full disk.
void PrepareProcess();

} // namespace kivora
