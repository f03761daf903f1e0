#pragma once

#include <cstdint>
#include <string>

namespace kivora {

// Compact text for a count shown above a bar: 999, 1K, 12M, 3B, 1T. Whole units only, so 1999 reads "1K".
std::string FormatValue(std::int64_t value);

} // namespace kivora
