#include "helpers/formatValue.h"

#include <cmath>
#include <string>

namespace kivora {

std::string FormatValue(std::int64_t value)
{
    // The magnitude is taken as a double so that the most negative value has one too.
    const double magnitude = std::fabs(static_cast<double>(value));
    // Integer division truncates toward zero: -1500 reads "-1K", never "-2K".
    if (magnitude >= 1e12)
        return std::to_string(value / 1'000'000'000'000) + "T";
    if (magnitude >= 1e9)
        return std::to_string(value / 1'000'000'000) + "B";
    if (magnitude >= 1e6)
        return std::to_string(value / 1'000'000) + "M";
    if (magnitude >= 1e3)
        return std::to_string(value / 1'000) + "K";
    return std::to_string(value);
}

} // namespace kivora
