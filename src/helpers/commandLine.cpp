/*
 * Carries out backups, restores, checks, copies and payment imports from the command line.
 * IsCommandLine tells whether the arguments ask for this; RunCommandLine then gathers them into a
 * map from option to value, insists on exactly one operation and runs it. Verifying and importing
 * branch off first, while backup, restore and copy go on only after a connection is made and no
 * restore is found in progress. Results are printed to stdout, prompts, progress and failures to
 * stderr, and the returned number is the exit status: 0 for success, 1 for failure, or whatever
 * the import returns.
 */
#include "helpers/commandLine.h"

#include "helpers/importCommand.h"
#include "utils/archive.h"
#include "utils/backup.h"
#include "utils/db.h"
#include "utils/restoreMarker.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <conio.h>
#include <io.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

namespace kivora {
namespace {

// Both the lookups and the error messages use this one name, so they cannot drift apart.
constexpr char kPassphraseVariable[] = "KIVORA_BACKUP_PASSPHRASE";

constexpr const char* kUsage =
    "Usage:\n"
    "  kivora-finance --backup DIR [--second-folder DIR] [--encrypt] [--automatic]\n"
    "  kivora-finance --restore FILE [--replace]\n"
    "  kivora-finance --verify FILE\n"
    "  kivora-finance --copy-to URI [--replace]\n"
    "  kivora-finance --import FILE [--dry-run]\n"
    "  kivora-finance --import FILE --employer NAME --period YYYY-MM --remitted AMOUNT\n"
    "                 [--received DD-MM-YYYY] [--supplement N] [--dry-run]\n"
    "\n"
    "The database is the one the program uses (KIVORA_MONGODB_URI, or mongodb://localhost:27017);\n"
    "pictures and account_seq.json are read and written in the current folder.\n"
    "A passphrase is taken from KIVORA_BACKUP_PASSPHRASE, or asked for on the terminal (twice for a\n"
    "backup); --backup without either uses the daily backup's passphrase kept by the Backup screen.\n"
    "--encrypt     seal the backup with a passphrase\n"
    "--automatic   mark the backup as automatic; only the newest 14 of those are kept\n"
    "--replace     restore or copy over a database that already holds records (backed up first)\n"
    "--import      preview a payment file (M-Pesa paybill statement, CSV or XLSX) and post what is ready;\n"
    "              exit status 2 when any row is left as an exception\n"
    "--dry-run     with --import: print the preview, post nothing\n";

// The operations and the options that take a value.
const std::vector<std::string> kOperations = {"--backup", "--restore", "--verify", "--copy-to", "--import"};
// Every operation takes a value, so each must stand here as well as in kOperations; one listed
// only there would be turned away as an unknown argument.
const std::vector<std::string> kValued = {"--backup",        "--restore",  "--verify",    "--copy-to",
                                          "--second-folder", "--import",   "--employer",  "--period",
                                          "--remitted",      "--received", "--supplement"};
// Flags are stored with an empty value, so test them with contains(), not by what they hold.
const std::vector<std::string> kFlags = {"--encrypt", "--automatic", "--replace", "--dry-run", "--help"};

bool Contains(const std::vector<std::string>& list, const std::string& s)
{
    return std::find(list.begin(), list.end(), s) != list.end();
}

// Reads one line without showing it. The prompt goes to stderr, which keeps it out of stdout when
// that is sent to a file.
std::string ReadHidden(const std::string& prompt)
{
    std::fputs(prompt.c_str(), stderr);
    std::fflush(stderr);
    std::string line;
#ifdef _WIN32
    for (int c = _getch(); c != '\r' && c != '\n' && c != EOF; c = _getch())
        line += static_cast<char>(c);
#else
    termios old{};
    // Fails when stdin is a pipe or a file; the line is then read plainly and there are no
    // settings to put back.
    const bool terminal = tcgetattr(STDIN_FILENO, &old) == 0;
    if (terminal) {
        termios quiet = old;
        // Only the echo is switched off, on a copy of the settings; line editing goes on working.
        // The untouched `old` is restored after reading, otherwise the shell would stay silent
        // once the program ends.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::getline(std::cin, line);
    if (terminal)
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
#endif
    // The Enter key was not echoed either, so the line is ended here.
    std::fputs("\n", stderr);
    return line;
}

// Tells whether someone can answer a prompt; a scheduled run gets an error instead of waiting for
// input.
bool Interactive()
{
#ifdef _WIN32
    return _isatty(_fileno(stdin));
#else
    return isatty(STDIN_FILENO);
#endif
}

// The passphrase from the environment, else from the terminal (twice when it seals a new file).
std::optional<std::string> Passphrase(bool confirm)
{
    // A variable that is set but empty counts as absent here, and the terminal is tried next.
    if (const char* env = std::getenv(kPassphraseVariable); env && *env)
        return std::string(env);
    if (!Interactive())
        return std::nullopt;
    std::string first = ReadHidden("Passphrase: ");
    // Differing entries give the same empty result as having no passphrase at all; there is no
    // second try.
    if (confirm && ReadHidden("The passphrase again: ") != first) {
        std::fputs("The two passphrases differ.\n", stderr);
        return std::nullopt;
    }
    // Pressing Enter alone yields an empty string, not nullopt, so a caller that needs some text
    // has to test for both.
    return first;
}

// For opening a sealed file: the variable's or the terminal's, else the one kept for the daily backup.
std::optional<std::string> OpeningPassphrase()
{
    // The kept passphrase comes last, so one given for this run wins over it.
    if (auto given = Passphrase(false))
        return given;
    if (std::string kept = backup::DailyPassphrase(); !kept.empty())
        return kept;
    return std::nullopt;
}

// Makes a progress callback that prints only when the step's name or its tens of percent change.
// With a total of 200, 58 done is 29% (bucket 2) and prints nothing new after 20%; 60 done is 30%
// and prints.
backup::Progress Printer()
{
    // Held by shared pointer so that copies of the callback go on from the same last line instead
    // of each starting afresh.
    auto last = std::make_shared<std::pair<std::string, int>>();
    return [last](const backup::Step& step) {
        // Multiplying before the integer division keeps the fraction: 58 * 100 / 200 is 29, while
        // 58 / 200 would be 0. A total of zero shows as 0% and is never divided by.
        const int percent = step.total > 0 ? static_cast<int>(step.done * 100 / step.total) : 0;
        const int bucket = percent / 10;
        if (step.what != last->first || bucket != last->second) {
            std::fprintf(stderr, "%s: %d%%\n", step.what.c_str(), percent);
            *last = {step.what, bucket};
        }
        return true;
    };
}

// Returns the exit status along with printing, so a caller can report and leave in one statement.
int Failed(const std::string& message)
{
    std::fprintf(stderr, "%s\n", message.c_str());
    return 1;
}

// Success is judged by whether a client exists after the attempt.
bool Connect()
{
    ConnectDB(ConnectionString(), nullptr); // says itself why it failed
    return Client() != nullptr;
}

// The widths, 20 for the name and 8 for the count, are repeated in the "pictures" lines below so
// that the columns line up; change them together.
void PrintCollections(const std::vector<backup::CollectionEntry>& collections)
{
    for (const auto& c : collections)
        std::printf("  %-20s %8lld\n", c.name.c_str(), static_cast<long long>(c.count));
}

} // namespace

// Looks at every argument after the program's name, so the operation need not come first. An
// option such as --dry-run alone does not count.
bool IsCommandLine(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (Contains(kOperations, argv[i]) || std::strcmp(argv[i], "--help") == 0)
            return true;
    }
    return false;
}

// The arguments are parsed in full before anything is done, so a mistake in the last one stops the
// run with nothing touched.
int RunCommandLine(int argc, char** argv)
{
    std::map<std::string, std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (Contains(kValued, arg)) {
            if (i + 1 >= argc)
                return Failed(arg + " needs a value.\n" + kUsage);
            // Takes the next argument as the value and steps over it, so it is not read as an
            // option itself. "--backup books --encrypt" becomes {"--backup": "books", "--encrypt":
            // ""}; an option given twice keeps its later value.
            args[arg] = argv[++i];
        } else if (Contains(kFlags, arg)) {
            args[arg] = "";
        } else {
            // A passphrase on the command line would end up in the shell's history and the process list.
            return Failed("Unknown argument: " + arg + "\n" + kUsage);
        }
    }
    if (args.contains("--help")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // Counts the different operations present. None (only --encrypt, say) and two at once are both
    // refused, so the branches below never compete.
    int operations = 0;
    for (const auto& op : kOperations)
        operations += args.contains(op) ? 1 : 0;
    if (operations != 1)
        return Failed(std::string("Give exactly one operation.\n") + kUsage);

    // Handled before Connect, so a backup file can be checked while the database cannot be
    // reached.
    if (args.contains("--verify")) {
        const std::string path = args["--verify"];
        std::string passphrase;
        // The passphrase is sought only for a sealed file; for any other it stays empty and nobody
        // is asked.
        if (backup::IsSealed(path)) {
            auto given = OpeningPassphrase();
            if (!given)
                return Failed("This backup is encrypted: set " + std::string(kPassphraseVariable) +
                              " or run this on a terminal.");
            passphrase = *given;
        }
        auto report = backup::Verify(path, passphrase, Printer());
        if (!report)
            return Failed(report.error().message);
        // A check that ran to its end can still have found problems, unlike the error above. All
        // of them are listed before the failing status is returned.
        for (const auto& problem : report->problems)
            std::fprintf(stderr, "%s\n", problem.c_str());
        if (!report->ok())
            return 1;
        std::printf("The backup %s is sound: made %s by %s %s, database %s.\n", path.c_str(),
                    report->manifest.createdLocal.c_str(), report->manifest.program.c_str(),
                    report->manifest.version.c_str(), report->manifest.database.c_str());
        PrintCollections(report->manifest.collections);
        std::printf("  %-20s %8zu\n", "pictures", report->manifest.pictures.size());
        return 0;
    }

    // The import gets the whole map, its own options included, and its result becomes the exit
    // status unchanged, which lets its status 2 through.
    if (args.contains("--import"))
        return RunImportCommand(args);

    if (!Connect())
        return 1;
    // A restore holding the books (here or on another desk) is never disturbed: nothing is done meanwhile.
    auto marker = restore::Read();
    // A marker that cannot be read stops the run as well, since it is then unknown whether a
    // restore is going on.
    if (!marker)
        return Failed(marker.error().message);
    // The outer result says the reading worked; the value inside is set only when a restore has
    // left its marker.
    if (*marker)
        return Failed(restore::InProgressText(**marker) +
                      ". Nothing was done: run this again when the restore has ended (a restore that was cut off "
                      "is finished by an administrator in the program).");

    if (args.contains("--backup")) {
        backup::BackupOptions options;
        options.folder = args["--backup"];
        options.secondFolder = args.contains("--second-folder") ? args["--second-folder"] : "";
        options.suffix = args.contains("--automatic") ? backup::kAutomaticSuffix : "";
        options.user = "command line";
        options.progress = Printer();
        // Setting the variable is enough to ask for sealing, even without --encrypt. If it is set
        // but empty, Passphrase turns to the terminal, and without one the backup is refused
        // rather than made unsealed.
        if (args.contains("--encrypt") || std::getenv(kPassphraseVariable)) {
            auto given = Passphrase(true);
            if (!given || given->empty())
                return Failed("No passphrase: set " + std::string(kPassphraseVariable) + " or run this on a terminal.");
            options.passphrase = *given;
        } else {
            options.passphrase = backup::DailyPassphrase(); // the one kept for the daily backup, if any
        }
        auto result = backup::Backup(options);
        if (!result)
            return Failed(result.error().message);
        // Old automatic backups are pruned only after the new one has succeeded, so a run of
        // failures does not eat up the earlier ones.
        if (args.contains("--automatic")) {
            backup::PruneAutomaticBackups(options.folder);
            if (!options.secondFolder.empty())
                backup::PruneAutomaticBackups(options.secondFolder);
        }
        std::printf("%s (%llu bytes)\n", result->path.c_str(), static_cast<unsigned long long>(result->bytes));
        if (!result->secondCopy.empty())
            std::printf("%s\n", result->secondCopy.c_str());
        // The main backup exists by now and its path is printed, yet the status is 1, so a
        // scheduled job notices that its second copy is missing.
        if (!result->secondCopyError.empty())
            return Failed(result->secondCopyError);
        return 0;
    }

    if (args.contains("--restore")) {
        const std::string path = args["--restore"];
        backup::RestoreOptions options;
        options.replaceExisting = args.contains("--replace");
        // The books about to be replaced are saved in the folder from the settings, or in
        // "backups" under the current folder when none is set.
        const backup::Settings settings = backup::LoadSettings();
        options.safetyFolder = settings.folder.empty() ? "backups" : settings.folder;
        options.user = "command line";
        options.progress = Printer();
        // Settled before the restore begins, so a missing passphrase ends the run with the
        // database untouched.
        if (backup::IsSealed(path)) {
            auto given = OpeningPassphrase();
            if (!given)
                return Failed("This backup is encrypted: set " + std::string(kPassphraseVariable) +
                              " or run this on a terminal.");
            options.passphrase = *given;
        }
        auto result = backup::Restore(path, options);
        if (!result) {
            // This one error gets a hint, because the user can answer it by adding --replace;
            // other errors are passed on as they are.
            if (result.error().code == backup::kNotEmpty)
                return Failed(result.error().message + "\nThey would be replaced: give --replace to restore over them "
                                                       "(they are backed up first).");
            return Failed(result.error().message);
        }
        // Empty when no safety backup was made, and then the line is left out.
        if (!result->safetyBackup.empty())
            std::printf("The books as they were: %s\n", result->safetyBackup.c_str());
        std::printf("Restored from %s (made %s):\n", path.c_str(), result->manifest.createdLocal.c_str());
        PrintCollections(result->manifest.collections);
        std::printf("  %-20s %8zu\n", "pictures", result->manifest.pictures.size());
        return 0;
    }

    // Only --copy-to can reach this point: exactly one operation was given, and each of the others
    // has returned above.
    backup::CopyOptions options;
    options.uri = args["--copy-to"];
    options.replaceExisting = args.contains("--replace");
    const backup::Settings settings = backup::LoadSettings();
    options.safetyFolder = settings.folder.empty() ? "backups" : settings.folder;
    options.user = "command line";
    options.progress = Printer();
    auto result = backup::CopyTo(options);
    if (!result) {
        // As with a restore, records already held at the target stop the copy until --replace is
        // given.
        if (result.error().code == backup::kNotEmpty)
            return Failed(result.error().message + "\nThey would be replaced: give --replace to copy over them "
                                                   "(they are backed up here first).");
        return Failed(result.error().message);
    }
    // Filled only when the copy took the place of existing records, so a copy into an empty
    // database skips this list.
    if (!result->replaced.empty()) {
        std::printf("Replaced what database %s held there:\n", result->database.c_str());
        PrintCollections(result->replaced);
    }
    if (!result->safetyBackup.empty())
        std::printf("The books replaced there are backed up in %s\n", result->safetyBackup.c_str());
    std::printf("Copied to database %s, checked there:\n", result->database.c_str());
    PrintCollections(result->collections);
    // These entries are in addition to the collections listed above, so the target may end up with
    // more log entries than were copied.
    if (result->keptLogs > 0)
        std::printf("%lld log entries there that the copy lacked are kept.\n", static_cast<long long>(result->keptLogs));
    return 0;
}

} // namespace kivora
