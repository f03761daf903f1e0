#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace kivora {

// An 8-bit colour with alpha, kept free of Qt so the core can hand colours to any renderer.
struct Rgba
{
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 255;

    friend bool operator==(const Rgba&, const Rgba&) = default;
};

// n opaque colours with hues spread evenly around the circle, starting at red; empty for n <= 0.
std::vector<Rgba> GenerateDistinctColors(int n);

// Six-sector HSV conversion; hue, saturation and value run from 0 to 1. Returns {red, green, blue}.
// A negative hue gives black.
std::array<std::uint8_t, 3> HSVtoRGB(double h, double s, double v);

} // namespace kivora
