#include "utils/colors.h"

#include <algorithm>
#include <cmath>

namespace kivora {

namespace {

// Saturation and value chosen so chart colours stay readable on a light background.
constexpr double kChartSaturation = 0.65;
constexpr double kChartValue = 0.95;

std::uint8_t toByte(double component)
{
    // Truncate, as the colours are specified in whole steps; clamp so out-of-range input cannot overflow.
    return static_cast<std::uint8_t>(std::clamp(component * 255.0, 0.0, 255.0));
}

} // namespace

std::vector<Rgba> GenerateDistinctColors(int n)
{
    std::vector<Rgba> colors;
    if (n <= 0)
        return colors;
    colors.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const double hue = static_cast<double>(i) / static_cast<double>(n);
        const auto [r, g, b] = HSVtoRGB(hue, kChartSaturation, kChartValue);
        colors.push_back(Rgba{r, g, b, 255});
    }
    return colors;
}

std::array<std::uint8_t, 3> HSVtoRGB(double h, double s, double v)
{
    const double h6 = h * 6.0;
    const double k = std::floor(h6);
    const double f = h6 - k;
    const double p = v * (1.0 - s);
    const double q = v * (1.0 - f * s);
    const double t = v * (1.0 - (1.0 - f) * s);

    double r = 0.0;
    double g = 0.0;
    double b = 0.0;
    // C++'s % keeps the sign of the dividend, so a negative hue lands in no sector and stays black.
    switch (static_cast<long long>(k) % 6) {
    case 0:
        r = v, g = t, b = p;
        break;
    case 1:
        r = q, g = v, b = p;
        break;
    case 2:
        r = p, g = v, b = t;
        break;
    case 3:
        r = p, g = q, b = v;
        break;
    case 4:
        r = t, g = p, b = v;
        break;
    case 5:
        r = v, g = p, b = q;
        break;
    default:
        break;
    }
    return {toByte(r), toByte(g), toByte(b)};
}

} // namespace kivora
