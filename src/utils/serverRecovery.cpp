/*
 * Finds the database server's program and runs it as a child process to recover a data folder.
 * ServerProgram gives the path, or an empty string, which RecoverDataFolder turns into an error
 * before it starts anything. The calling thread blocks until the child ends or the time limit
 * passes.
 */
#include "utils/serverRecovery.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <mutex>

namespace kivora {
namespace {

// Guards programForTesting, which is set and read through different functions.
std::mutex programMutex;
std::string programForTesting;

// A recovery rewrites the whole folder once; beyond this something is wrong with the machine.
constexpr int kRecoveryLimitMs = 30 * 60 * 1000;

} // namespace

void SetServerProgramForTesting(std::string program)
{
    std::lock_guard lock(programMutex);
    programForTesting = std::move(program);
}

std::string ServerProgram()
{
    {
        // The lock covers only the read of the override and is released before the disk is
        // searched.
        std::lock_guard lock(programMutex);
        if (!programForTesting.empty())
            return programForTesting;
    }
    const QDir here(QCoreApplication::applicationDirPath());
    // Installed: beside the program. Built: build/src/kivora-finance, with the server CMake builds in
    // build/tools/dbserver and the one scripts/setup.sh builds in tools/dbserver of the source tree.
    const QStringList folders = {here.path(), here.filePath(QStringLiteral("../tools/dbserver")),
                                 here.filePath(QStringLiteral("../../tools/dbserver"))};
    // With a folder list given, findExecutable looks in those folders alone, in order, and not in
    // PATH.
    const QString found = QStandardPaths::findExecutable(QStringLiteral("kivora-dbserver"), folders);
    return found.isEmpty() ? std::string() : QDir::cleanPath(found).toStdString();
}

Result<std::string> RecoverDataFolder(const std::string& program, const std::string& dataFolder)
{
    if (program.empty())
        return std::unexpected(Error{Error::kInvalid, "the database server's program kivora-dbserver was not found"});
    QProcess process;
    process.start(QString::fromStdString(program),
                  {QStringLiteral("-data"), QString::fromStdString(dataFolder), QStringLiteral("-recover")});
    if (!process.waitForStarted())
        return std::unexpected(
            Error{Error::kInvalid, "kivora-dbserver could not be started: " + process.errorString().toStdString()});
    if (!process.waitForFinished(kRecoveryLimitMs)) {
        // Killing only asks for the end; the second wait lets the child be gone before `process`
        // is destroyed.
        process.kill();
        process.waitForFinished();
        return std::unexpected(Error{Error::kInvalid, "kivora-dbserver did not finish the recovery in 30 minutes"});
    }
    const std::string out = process.readAllStandardOutput().trimmed().toStdString();
    const std::string err = process.readAllStandardError().trimmed().toStdString();
    // The exit code means something only after a normal exit, so a crash is tested for first. With
    // nothing on stderr, exit code 2 gives "stopped with status 2".
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::unexpected(
            Error{Error::kInvalid,
                  err.empty() ? "kivora-dbserver stopped with status " + std::to_string(process.exitCode()) : err});
    return out;
}

} // namespace kivora
