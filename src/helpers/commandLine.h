#pragma once

// Backups and payment imports from the command line, for scheduled runs (cron, Task Scheduler); the window
// never starts (the imports: helpers/importCommand.h):
//   kivora-finance --backup DIR [--second-folder DIR] [--encrypt] [--automatic]
//   kivora-finance --restore FILE [--replace]
//   kivora-finance --verify FILE
//   kivora-finance --copy-to URI [--replace]
// A passphrase comes from KIVORA_BACKUP_PASSPHRASE or is asked for on the terminal without echo,
// never from the command line. Progress goes to standard error; the exit status is 0 on success.

namespace kivora {

// True when the arguments ask for one of the operations above (or --help).
bool IsCommandLine(int argc, char** argv);

// Runs it and yields the process's exit status.
int RunCommandLine(int argc, char** argv);

} // namespace kivora
