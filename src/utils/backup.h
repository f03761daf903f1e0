#pragma once

// Backups of the whole books: every collection of the database, the pictures the records point
// to under "uploads" and the account-number sequence file, in one file that can be verified,
// restored here or loaded into any MongoDB server.
//
// The file is a gzip-compressed tar (optionally sealed with a passphrase, see utils/archive.h):
//   <database>/<collection>.metadata.json   the collection's options and indexes, as mongodump writes them
//   <database>/<collection>.bson            its documents' raw BSON, one after another, in _id order
//   uploads/...                             the pictures the records point to
//   account_seq.json                        the last account number issued
//   manifest.json                           format, program, version, time; per collection the count and
//                                           the SHA-256 of its .bson and of its .metadata.json; per picture
//                                           and for the sequence file the SHA-256
//   manifest.sha256                         the SHA-256 of manifest.json, so a change there shows too
//
// Verify reads the whole file and refuses it when anything does not check out: the gzip checksum and
// length, the seal of every chunk, the hash of every entry against the manifest, an entry the manifest
// does not list or one found twice, a format newer than this program reads. Files of format 1 (no
// hashes of the metadata or the manifest) are still read.
//
// A restore first takes the restore marker (utils/restoreMarker.h), which locks every desk, and waits
// for the desks to see it; then it backs up the books as they are, writes its journal, loads the
// backup into staging collections of the same database, checks them against the manifest, and only
// then swaps them in by renaming, following the journal. A restore cut short before the swap leaves
// the books as they were; one cut short during the swap keeps every desk locked until an
// administrator finishes it (FinishInterruptedRestore). Nothing but the restore's holder touches its
// staging, so no second start can undo a restore.

#include "utils/error.h"
#include "utils/restoreMarker.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kivora::backup {

// Where long work has got to. A progress callback that returns false cancels the work.
struct Step
{
    std::string what;
    std::int64_t done = 0, total = 0;
};
using Progress = std::function<bool(const Step&)>;

struct CollectionEntry
{
    std::string name;
    std::int64_t count = 0;
    std::string sha256; // of the documents' raw BSON in _id order
    std::uint64_t bytes = 0;
};

struct PictureEntry
{
    std::string path; // "uploads/...", relative to the working folder
    std::string sha256;
    std::uint64_t bytes = 0;
};

// The layout this program writes; it reads this one and every earlier one.
inline constexpr int kFormatVersion = 2;

struct Manifest
{
    int formatVersion = kFormatVersion;
    std::string program, version;
    std::string created;      // UTC, 2026-12-16T14:30:05Z
    std::string createdLocal; // the local clock reading, 2026-12-16 17:30:05
    std::string database;
    std::vector<CollectionEntry> collections;
    std::vector<PictureEntry> pictures;
    std::vector<std::string> missingPictures; // pointed to by a record but absent when backed up
    bool hasAccountSequence = false;
    std::string accountSequenceSha256;
    std::map<std::string, std::string> metadataSha256; // by collection; empty in format 1
};

inline constexpr char kFilePrefix[] = "kivora-finance-backup-";
inline constexpr char kAutomaticSuffix[] = "-auto";
inline constexpr char kBeforeRestoreSuffix[] = "-before-restore";
inline constexpr char kBeforeCopySuffix[] = "-before-copy-to-";
inline constexpr int kAutomaticBackupsKept = 14;

// Codes beyond those of utils/archive.h.
inline constexpr int kNotEmpty = -30;
inline constexpr int kMismatch = -31;
inline constexpr int kUnknownFormat = -32;

struct BackupOptions
{
    std::string folder;       // where the file goes; made when missing
    std::string secondFolder; // a copy goes here too when not empty
    std::string passphrase;   // seals the file when not empty
    std::string workingFolder = "."; // where "uploads" and "account_seq.json" are
    std::string suffix;       // after the time in the file name (kAutomaticSuffix, kBeforeRestoreSuffix)
    std::string user;         // named in the activity-log entry
    Progress progress;
};

struct BackupResult
{
    std::string path;
    std::uint64_t bytes = 0;
    Manifest manifest;
    std::string secondCopy;      // the copy's path, when one was made
    std::string secondCopyError; // why the copy failed; the backup itself is good
};

// Writes a new backup file; nothing is left behind when it fails or is cancelled.
Result<BackupResult> Backup(const BackupOptions& options);

struct VerifyReport
{
    Manifest manifest;
    std::vector<std::string> problems; // each one sentence; empty when the file is sound
    bool ok() const { return problems.empty(); }
};

bool IsSealed(const std::string& path);

// Reads the whole file and checks every count and hash against its manifest. A file that cannot be
// read to its end (truncated, wrong passphrase, not a backup) is an error; a readable file with
// wrong contents yields its problems.
Result<VerifyReport> Verify(const std::string& path, const std::string& passphrase, const Progress& progress = {});

struct RestoreOptions
{
    std::string passphrase;
    bool replaceExisting = false;      // needed when the database holds any document
    std::string safetyFolder;          // the current books are backed up here first
    std::string workingFolder = ".";
    std::string user;
    Progress progress;
};

struct RestoreResult
{
    Manifest manifest;
    std::string safetyBackup; // path of the backup of the books as they were, if any
    std::int64_t keptLogs = 0; // log entries of the replaced books that the backup lacked
    // What a desk wrote while the restore ran that the safety backup lacks, kept aside: one sentence
    // per collection naming where.
    std::vector<std::string> keptAside;
};

Result<RestoreResult> Restore(const std::string& path, const RestoreOptions& options);

// Called once the connection is up at start: clears away what a restore stopped before its swap left
// behind, and finishes a journal left without its marker; true when there was something to do. A
// restore holding the books (running, or cut off) is left alone.
Result<bool> FinishUnfinishedRestore(const std::string& workingFolder = ".");

struct FinishedRestore
{
    bool swapped = false; // the restore had reached its swap and was finished; else it was cleared away
    std::string backupName;
    std::vector<std::string> keptAside;
    std::string Text() const; // "The interrupted restore from … was finished." and what was kept aside
};

// Takes over a restore whose marker `stale` was observed standing still (restore::Watch) and finishes
// it, or clears it away when it never reached its swap; logged under `user`, an administrator.
Result<FinishedRestore> FinishInterruptedRestore(const restore::Marker& stale, const std::string& user,
                                                 const std::string& workingFolder = ".");

// The collections of the connected database with their counts (for a confirmation text).
Result<std::vector<CollectionEntry>> CurrentContents();

struct CopyOptions
{
    std::string uri; // the other server; its database is the one the string names, else ours
    bool replaceExisting = false; // needed when the far side holds any document
    std::string safetyFolder = "backups"; // the far side's books are backed up here before they are replaced
    std::string passphrase;               // seals that backup when not empty
    std::string user;
    Progress progress;
};

struct CopyResult
{
    std::string database;
    std::vector<CollectionEntry> collections; // as checked on the far side
    std::vector<CollectionEntry> replaced;    // what the far side held before, with the counts
    std::string safetyBackup;                 // the backup of those books, when there were any
    std::int64_t keptLogs = 0;                // the far side's log entries the copy lacked, kept there
};

// Copies every collection to another server, through staging collections there, and checks every
// count and hash on the far side before swapping them in. Books already there are replaced only
// with replaceExisting, and only once they are backed up into safetyFolder (named with
// kBeforeCopySuffix and the far side's database); their log entries stay. Everything that can
// refuse the copy is checked before its first write there.
Result<CopyResult> CopyTo(const CopyOptions& options);

// After a restore the program checks the books; the screens set what that means. The default
// does nothing.
using AfterRestoreHook = std::function<void(const RestoreResult&)>;
void SetAfterRestoreHook(AfterRestoreHook hook);
const AfterRestoreHook& AfterRestore();

// Tests make a stage fail: called with "marked", "stage:<collection>", "staged", "swap:<n>"; an error
// stops there.
void SetFaultForTesting(std::function<Status(const std::string& stage)> fault);

// The names of the staging collections and the journal, which backups leave out.
inline constexpr char kStagingPrefix[] = "restore_tmp_";
inline constexpr char kJournalCollection[] = "restore_journal";
// During the swap the replaced collections wait under kAsidePrefix until compared with the safety
// backup; what they hold that it lacks is kept under kKeptPrefix<time>_<collection>.
inline constexpr char kAsidePrefix[] = "restore_old_";
inline constexpr char kKeptPrefix[] = "restore_kept_";

// ---- files in the backup folder ----

struct BackupFile
{
    std::string path, name;
    std::uint64_t bytes = 0;
    std::int64_t modified = 0; // seconds since 1970
};
// Backups in `folder`, newest first.
std::vector<BackupFile> ListBackups(const std::string& folder);
// Deletes all but the newest `keep` automatic backups in `folder`.
void PruneAutomaticBackups(const std::string& folder, int keep = kAutomaticBackupsKept);
// "kivora-finance-backup-20261216-1430" for that local time.
std::string FileStem(std::int64_t unixSeconds);

// ---- the daily backup's passphrase ----

// The daily backup (the day's offer, and `--backup` from a scheduled task) is encrypted with this
// passphrase when one is kept. On Windows it is kept in the system's protected store for the user
// (DPAPI, in "backup-passphrase.dpapi"), elsewhere in "backup-passphrase", both in the working folder
// and readable by the user's own account only: that keeps it from the other users of the machine, not
// from anyone who can act as this user or as the machine's administrator.
Status KeepDailyPassphrase(const std::string& passphrase, const std::string& workingFolder = "."); // empty: forget it
std::string DailyPassphrase(const std::string& workingFolder = "."); // empty when none is kept
// Where it is kept, for the screen and the README's words.
std::string DailyPassphrasePlace(const std::string& workingFolder = ".");

// What the backup screen remembers, in "backup.json" in the working folder (no secret in it).
struct Settings
{
    std::string folder, secondFolder;
    std::string lastOffered; // the local date of the last daily offer, 2026-12-16
};
Settings LoadSettings(const std::string& workingFolder = ".");
Status SaveSettings(const Settings& settings, const std::string& workingFolder = ".");
// True when `folder` holds a backup made on today's local date.
bool BackedUpToday(const std::string& folder);
std::string TodayLocalDate();

} // namespace kivora::backup
