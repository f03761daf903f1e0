/*
 * Carries one payment file from the arguments to posted rows. RunImportCommand checks the options
 * before it connects, so a mistyped one costs no database work, then previews the file, prints the
 * preview and, unless it is a dry run, posts that same preview. Reports go to standard output and
 * failure messages through Failed to standard error with status 1. Rows left as exceptions give
 * kImportExceptionsLeft instead, so a scheduled job can tell the two apart.
 */
#include "helpers/importCommand.h"

#include "utils/db.h"
#include "utils/importCheckoff.h"
#include "utils/importPosting.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kivora {
namespace {

using namespace imports;

int Failed(const std::string& message)
{
    std::fprintf(stderr, "%s\n", message.c_str());
    return 1;
}

void PrintLine(const char* label, const Total& total)
{
    // The widths are minimums: a label longer than 16 characters shifts the columns and is not
    // cut.
    std::printf("  %-16s %6zu %16s\n", label, total.count, FormatAmount2(total.amount).c_str());
}

void PrintPreview(const FilePreview& file, const Totals& totals)
{
    std::printf("%s: %s (SHA-256 %s)\n", file.preview.kind.c_str(), file.fileName.c_str(), file.sha256.c_str());
    std::printf("By status:\n");
    // The fixed list sets the order, and a status with no rows prints as zeros, so the table has
    // the same lines for every file.
    for (RowStatus s :
         {RowStatus::Ready, RowStatus::Warning, RowStatus::Exception, RowStatus::AlreadyPosted, RowStatus::Skipped}) {
        const auto found = totals.byStatus.find(s);
        PrintLine(std::string(StatusName(s)).c_str(), found == totals.byStatus.end() ? Total{} : found->second);
    }
    std::printf("To post, by product:\n");
    for (Product p : {Product::Shares, Product::Savings, Product::Repayment}) {
        const auto found = totals.byProduct.find(p);
        PrintLine(std::string(ProductName(p)).c_str(), found == totals.byProduct.end() ? Total{} : found->second);
    }
    PrintLine("to post", totals.posting);
    PrintLine("in the file", totals.file);
    // Both sums are compared in whole cents, as floating-point addition leaves tiny remainders:
    // 1000.0999999 and 1000.10 both round to 100010 and count as equal.
    if (file.preview.remittanceChecked)
        std::printf("Schedule total %s, remitted %s%s\n", FormatAmount2(file.preview.scheduleTotal).c_str(),
                    FormatAmount2(file.preview.remitted).c_str(),
                    std::llround(file.preview.scheduleTotal * 100) == std::llround(file.preview.remitted * 100)
                        ? ""
                        : ": they differ, nothing can be posted");
    bool header = false;
    for (const PreviewRow& row : file.preview.rows) {
        if (row.status != RowStatus::Exception)
            continue;
        // The title waits for the first exception, so a file without any prints no empty section.
        if (!header)
            std::printf("Exceptions:\n");
        header = true;
        std::printf("  line %d: %s %s: %s\n", row.line, row.receipt.c_str(), FormatAmount2(row.amount).c_str(),
                    row.reason.c_str());
    }
}

} // namespace

int RunImportCommand(const std::map<std::string, std::string>& args)
{
    // The map must hold "--import", since at() throws for a missing key.
    const std::string path = args.at("--import");
    // Any one of these three options makes the file a check-off schedule, and then all three are
    // required. --received and --supplement do not switch the mode and are read only within it.
    const bool checkoff = args.contains("--employer") || args.contains("--period") || args.contains("--remitted");
    if (checkoff && (!args.contains("--employer") || !args.contains("--period") || !args.contains("--remitted")))
        return Failed("A check-off schedule needs --employer NAME, --period YYYY-MM and --remitted AMOUNT.");
    Remittance remittance;
    if (checkoff) {
        remittance.period = args.at("--period");
        if (!IsPeriod(remittance.period))
            return Failed("--period takes the month as YYYY-MM, for instance 2026-03.");
        const auto remitted = ReadAmount(args.at("--remitted"));
        if (!remitted || *remitted <= 0)
            return Failed("--remitted takes the amount the employer transferred, as the bank statement shows it.");
        remittance.remitted = *remitted;
        // Today's date goes through the same parser as a typed one, so TodayText has to keep to a
        // form ParsePaymentDate accepts.
        const auto received = ParsePaymentDate(args.contains("--received") ? args.at("--received") : TodayText());
        if (!received)
            return Failed("--received: " + received.error());
        remittance.receivedOn = *received;
        if (args.contains("--supplement")) {
            // atoi yields 0 for text that does not start with a number, so "x" is refused together
            // with "0" and negative numbers.
            remittance.supplement = std::atoi(args.at("--supplement").c_str());
            if (remittance.supplement <= 0)
                return Failed("--supplement takes the supplement's number: 1, 2, ...");
        }
    }
    // An existing connection is reused. The outcome of ConnectDB is read from Client() afterwards,
    // and the second test ends the run without printing another message.
    if (!Client())
        ConnectDB(ConnectionString(), nullptr); // says itself why it failed
    if (!Client())
        return 1;
    // Starts as an error and is replaced in whichever branch runs.
    Result<FilePreview> file = std::unexpected(Error{});
    if (checkoff) {
        // There are two levels to test: the outer one says whether loading worked, the inner one
        // whether a mapping exists for this employer. Only after both is **mapping valid.
        auto mapping = LoadMapping(args.at("--employer"));
        if (!mapping)
            return Failed(mapping.error().message);
        if (!*mapping)
            return Failed("No column mapping is saved for the employer \"" + args.at("--employer") +
                          "\": map the schedule's columns once on the Import Payments screen.");
        file = PreviewCheckoffFile(path, **mapping, remittance);
    } else {
        file = PreviewFile(path);
    }
    if (!file)
        return Failed(file.error().message);
    const Totals totals = Summarise(file->preview);
    PrintPreview(*file, totals);
    // A dry run returns before anything is posted, yet still gives status 2 for exceptions. Rows
    // with a warning do not affect the status.
    const bool exceptions = totals.byStatus.contains(RowStatus::Exception);
    if (args.contains("--dry-run"))
        return exceptions ? kImportExceptionsLeft : 0;

    PostOptions options;
    options.fileName = file->fileName;
    options.sha256 = file->sha256;
    options.user = ""; // nobody is logged in on the command line
    // Posting works from the preview already in memory, so the rows handed over are those just
    // printed, and the name and hash in the options belong to them.
    auto batch = PostPreview(file->preview, options);
    if (!batch)
        return Failed("The import stopped: " + batch.error().message +
                      "\nWhat was posted stays posted; importing the file again posts the rest.");
    std::printf("Batch %s: %zu posted (%s), %zu already posted, %zu exceptions\n", batch->batchId.Hex().c_str(),
                batch->posted, FormatAmount2(batch->postedAmount).c_str(), batch->alreadyPosted, batch->exceptions);
    // Only the products present in the batch are listed here, unlike the preview, which prints
    // zeros for absent ones.
    for (const auto& [product, total] : batch->byProduct)
        PrintLine(std::string(ProductName(product)).c_str(), total);
    for (const PostedRow& row : batch->rows)
        if (row.status == RowStatus::Exception)
            std::printf("  line %d: %s\n", row.line, row.reason.c_str());
    // The status follows the exceptions counted by posting, not those of the preview.
    return batch->exceptions > 0 ? kImportExceptionsLeft : 0;
}

} // namespace kivora
