/*
 * Lists, orders and thins out the backups in a folder, and keeps the small settings file. A
 * backup's age is read from its name first: FileStem writes the local minute, MadeOf parses it
 * back and Newer compares the results. The modification time decides only where names cannot.
 * ListBackups returns the newest first, and PruneAutomaticBackups depends on that order. A change
 * to the name format therefore has to reach FileStem, MadeOf and UniquePath together.
 */
#include "utils/backup/files.h"

#include <QDateTime>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <tuple>

namespace kivora::backup {

using namespace detail;

std::string FileStem(std::int64_t unixSeconds)
{
    return kFilePrefix + LocalTime(unixSeconds, "%Y%m%d-%H%M");
}

namespace {

// When a backup was made, as its name tells: the local minute, the seconds added when a backup of
// that minute had the name already (-1 without), the counter added when that was taken too (1
// without). Names compared as text put "-10" before "-2" and "0900" after "090017" in places;
// these compare as the backups were made.
struct Made
{
    // Date and time run together as twelve digits, such as 202612161430, too large for 32 bits. It
    // orders correctly but is no count of minutes, so differences mean nothing.
    std::int64_t minute = 0;
    int second = -1;
    int counter = 1;
    std::string rest; // what follows the time, extension and counter removed
};

// The length is tested first, so the iterators never pass the end. A count of zero yields true;
// callers must rule out an empty run themselves.
bool Digits(const std::string& s, std::size_t at, std::size_t n)
{
    return s.size() >= at + n && std::all_of(s.begin() + static_cast<std::ptrdiff_t>(at),
                                             s.begin() + static_cast<std::ptrdiff_t>(at + n),
                                             [](char c) { return c >= '0' && c <= '9'; });
}

// kivora-finance-backup-YYYYMMDD-HHMM[SS]<suffix>[-N].tar.gz[.enc]; empty for a name we never write.
std::optional<Made> MadeOf(std::string name)
{
    const std::string prefix(kFilePrefix);
    if (name.rfind(prefix, 0) != 0)
        return std::nullopt;
    name.erase(0, prefix.size());
    for (const std::string extension : {".tar.gz.enc", ".tar.gz"}) {
        if (name.ends_with(extension)) {
            name.resize(name.size() - extension.size());
            break;
        }
    }
    if (!Digits(name, 0, 8) || name.size() < 13 || name[8] != '-' || !Digits(name, 9, 4))
        return std::nullopt;
    Made made;
    made.minute = std::stoll(name.substr(0, 8) + name.substr(9, 4));
    std::size_t at = 13;
    // "20261216-143005-2" gives second 5, counter 2 and an empty rest. "20261216-1430-2" has no
    // digits at position 13, so "-2" stays in the rest and the counter remains 1.
    if (Digits(name, 13, 2)) {
        made.second = std::stoi(name.substr(13, 2));
        at = 15;
    }
    made.rest = name.substr(at);
    // Only a name with its seconds can carry a counter.
    const auto dash = made.rest.rfind('-');
    // At most six digits count as a counter, which keeps stoi within range. A longer run stays
    // part of the rest.
    if (made.second >= 0 && dash != std::string::npos && dash + 1 < made.rest.size() &&
        Digits(made.rest, dash + 1, made.rest.size() - dash - 1) && made.rest.size() - dash - 1 <= 6) {
        made.counter = std::stoi(made.rest.substr(dash + 1));
        made.rest.resize(dash);
    }
    return made;
}

// Returns true when a belongs before b, the newer first. Second -1 puts the plain "1430" name
// behind "143005", and counter 10 comes ahead of 2. The name as last resort gives files with equal
// times a fixed order.
bool Newer(const BackupFile& a, const BackupFile& b)
{
    const auto x = MadeOf(a.name), y = MadeOf(b.name);
    if (x && y && (x->minute != y->minute || x->second != y->second || x->counter != y->counter))
        return std::tie(x->minute, x->second, x->counter) > std::tie(y->minute, y->second, y->counter);
    if (x.has_value() != y.has_value())
        return x.has_value(); // names we wrote first
    return a.modified != b.modified ? a.modified > b.modified : a.name > b.name;
}

} // namespace

std::vector<BackupFile> ListBackups(const std::string& folder)
{
    std::vector<BackupFile> files;
    // An empty path would make QDir mean the current directory, and backups lying there would be
    // listed.
    if (folder.empty())
        return files;
    const QDir dir(Q(folder));
    for (const QFileInfo& info : dir.entryInfoList({QString(kFilePrefix) + "*.tar.gz", QString(kFilePrefix) + "*.tar.gz.enc"},
                                                   QDir::Files)) {
        files.push_back({info.absoluteFilePath().toStdString(), info.fileName().toStdString(),
                         static_cast<std::uint64_t>(info.size()), info.lastModified().toSecsSinceEpoch()});
    }
    std::sort(files.begin(), files.end(), Newer);
    return files;
}

// Files with another suffix are neither counted nor removed. With keep 3 and five automatic
// backups, the first three of the newest-first list stay and the last two go. A keep of 0 removes
// all automatic ones.
void PruneAutomaticBackups(const std::string& folder, int keep)
{
    int seen = 0;
    for (const BackupFile& file : ListBackups(folder)) {
        const auto made = MadeOf(file.name);
        if (!made || made->rest != kAutomaticSuffix)
            continue;
        if (++seen > keep)
            QFile::remove(Q(file.path));
    }
}

std::string TodayLocalDate()
{
    const std::int64_t now = Now();
    return LocalTime(now, "%Y-%m-%d");
}

bool BackedUpToday(const std::string& folder)
{
    const std::int64_t now = Now();
    // The date is local, as in FileStem, so it matches the names. A backup of any suffix made
    // today counts, not just an automatic one.
    const std::string today = kFilePrefix + LocalTime(now, "%Y%m%d-");
    for (const BackupFile& file : ListBackups(folder)) {
        if (file.name.rfind(today, 0) == 0)
            return true;
    }
    return false;
}

// Does not report failure: a missing or unreadable file yields default settings, and an absent key
// yields an empty string. If a value of the wrong type throws midway, the fields read before it
// keep their values.
Settings LoadSettings(const std::string& workingFolder)
{
    Settings settings;
    QFile file(QDir(Q(workingFolder)).filePath(kSettingsFile));
    if (!file.open(QIODevice::ReadOnly))
        return settings;
    try {
        const nlohmann::json j = nlohmann::json::parse(file.readAll().toStdString());
        settings.folder = j.value("folder", "");
        settings.secondFolder = j.value("secondFolder", "");
        settings.lastOffered = j.value("lastOffered", "");
    } catch (const std::exception&) {
    }
    return settings;
}

Status SaveSettings(const Settings& settings, const std::string& workingFolder)
{
    const nlohmann::json j = {{"folder", settings.folder},
                    {"secondFolder", settings.secondFolder},
                    {"lastOffered", settings.lastOffered}};
    return WriteAtomically(QDir(Q(workingFolder)).filePath(kSettingsFile), QByteArray::fromStdString(j.dump(2) + "\n"));
}

} // namespace kivora::backup
