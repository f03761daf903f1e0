#pragma once

#include "utils/queries.h"

namespace kivora {

// The organisation's own details: one record is expected.
inline Status AddParameters(const Parameters& record)
{
    return store::Insert(record);
}
inline std::vector<Parameters> GetParameters(Window window)
{
    return store::ReadAll<Parameters>(window);
}
inline Status UpdateParameters(const Parameters& record)
{
    return store::Replace(record);
}
// Writes only the fields in which `after` differs from `before`, the copy the form started from.
inline Status UpdateParameters(const Parameters& before, const Parameters& after)
{
    return store::UpdateChanged(before, after);
}
inline Status DeleteParameters(const ObjectId& id)
{
    return store::RemoveById<Parameters>(id);
}

} // namespace kivora
