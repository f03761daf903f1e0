/*
 * Sets signal handling that must be in place before any writing.
 */
#include "helpers/process.h"

#include <csignal>

namespace kivora {

void PrepareProcess()
{
#ifdef SIGXFSZ
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

} // namespace kivora
