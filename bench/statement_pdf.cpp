// Writes the sample share statement (statement_sample.h) to a PDF file, the same document
// bench/statement_fpdf.py writes with fpdf2, so the two can be timed side by side as whole processes:
//
//   kivora_statement_pdf [--rows N] [--repeat R] [--out FILE]
//
// With --repeat R the generation alone (body, composition and rendering to bytes, no file) runs R times
// and its minimum and median are printed in milliseconds; the file is written once at the end.

#include "helpers/pdf.h"
#include "statement_sample.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

using namespace kivora;

int main(int argc, char** argv)
{
    int rows = 1000;
    int repeat = 1;
    std::string out = "statement-kivora.pdf";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--rows")
            rows = std::stoi(argv[i + 1]);
        else if (arg == "--repeat")
            repeat = std::max(1, std::stoi(argv[i + 1]));
        else if (arg == "--out")
            out = argv[i + 1];
    }

    const Member member = bench::SampleMember();
    const std::vector<Share> records = bench::SampleShares(rows);
    std::vector<double> times;
    QByteArray bytes;
    for (int r = 0; r < repeat; ++r) {
        const auto start = std::chrono::steady_clock::now();
        const auto body = statement::ContributionBody(member, records);
        const auto content =
            statement::Compose(statement::kShares, bench::SampleLetterhead(), body, bench::kSampleGeneratedOn);
        auto rendered = statement::Render(content);
        const auto end = std::chrono::steady_clock::now();
        if (!rendered) {
            std::fprintf(stderr, "render failed: %s\n", rendered.error().message.c_str());
            return 1;
        }
        bytes = std::move(*rendered);
        times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    if (auto saved = pdf::WriteFile(out, bytes); !saved) {
        std::fprintf(stderr, "write failed: %s\n", saved.error().message.c_str());
        return 1;
    }
    if (repeat > 1) {
        std::sort(times.begin(), times.end());
        std::printf("kivora generation of %d rows: min %.2f ms, median %.2f ms over %d runs, %lld bytes\n", rows,
                    times.front(), times[times.size() / 2], repeat, static_cast<long long>(bytes.size()));
    }
    return 0;
}
