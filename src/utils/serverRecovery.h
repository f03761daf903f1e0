#pragma once

// Running the bundled database server's recovery of a damaged data folder from the program: the server
// refused to start on the folder, and an administrator recovers it without a terminal.

#include "utils/error.h"

#include <string>

namespace kivora {

// The bundled server's program: kivora-dbserver beside the program (as installed on Linux and Windows), else
// the one built in the source tree the program was built in; empty when there is none.
std::string ServerProgram();
// For tests: the server program to use instead (empty: look for it again).
void SetServerProgramForTesting(std::string program);

// Runs `program -data dataFolder -recover` and waits for it (minutes for a large folder: call it off the
// event thread). The recovery keeps every record that can still be read, copies the damaged files into a
// damaged-<date> folder inside the data folder and reports what could not be read; its report is the
// result. An error carries what the server said when it could not recover (a folder in use, for
// instance) or why it could not be run.
Result<std::string> RecoverDataFolder(const std::string& program, const std::string& dataFolder);

} // namespace kivora
