#pragma once

#include "models/objectid.h"

namespace kivora {

// Who is logged in: the zero id while nobody is. Written on the event thread only
// (login and logout); background tasks never read it.
extern ObjectId CurrentUserID;

} // namespace kivora
