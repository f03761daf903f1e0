#pragma once

// A failed property check in a fuzz target: print what was expected and abort, so libFuzzer keeps
// the input as a crash artifact like any sanitizer finding.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace kivora::fuzz {

[[noreturn]] inline void Failed(const char* file, int line, const char* what, const std::string& detail)
{
    std::fprintf(stderr, "\n%s:%d: property failed: %s\n", file, line, what);
    if (!detail.empty())
        std::fprintf(stderr, "  %s\n", detail.c_str());
    std::fflush(stderr);
    std::abort();
}

// Bytes made printable for a failure message: printable ASCII as is, the rest as \xNN.
inline std::string Show(std::string_view bytes)
{
    std::string out = "\"";
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out + "\"";
}

} // namespace kivora::fuzz

#define FUZZ_CHECK(cond, detail)                                                                                       \
    do {                                                                                                               \
        if (!(cond))                                                                                                   \
            ::kivora::fuzz::Failed(__FILE__, __LINE__, #cond, (detail));                                               \
    } while (false)
