#include "helpers/session.h"

namespace kivora {
ObjectId CurrentUserID;
} // namespace kivora
