/*
 * Runs a database server as a child process on a loopback port and keeps that port across stops
 * and starts. StartOnFreePort picks the port and holds its lock file; it and Restart both launch
 * through StartOn, which waits for the connection string. Stop ends the process but leaves the
 * port, its lock and the last connection string in place, which is what Restart builds on, so a
 * successful StartOnFreePort has to come first.
 */
#include "faults/server_process.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>
#include <sys/types.h>

namespace kivora::testing {

ServerProcess::ServerProcess(QString program, QString dataDir, QString logFile)
    : program_(std::move(program)), dataDir_(std::move(dataDir)), logFile_(std::move(logFile))
{
}

ServerProcess::~ServerProcess()
{
    if (Running())
        Stop(SIGKILL);
}

bool ServerProcess::Running() const
{
    // Null before the first start, after a failed one and after Stop has ended a server.
    return process_ && process_->state() != QProcess::NotRunning;
}

bool ServerProcess::StartOn(int port, std::string& why)
{
    QDir().mkpath(dataDir_);
    process_ = std::make_unique<QProcess>();
    process_->setProgram(program_);
    process_->setArguments({"-listen", QStringLiteral("127.0.0.1:%1").arg(port), "-data", dataDir_, "-log", "warn"});
    process_->setStandardErrorFile(logFile_, QIODevice::Append);
    // A test process that dies (a crash, a time-out) takes its server with it.
    process_->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    process_->start();
    if (!process_->waitForStarted(10'000)) {
        why = process_->errorString().toStdString();
        process_.reset();
        return false;
    }
    // Ready once it prints its connection string; an exit before that is a refusal (port taken, for one).
    const QDeadlineTimer deadline(20'000);
    // Waits for a complete line, so the connection string is never read half written.
    while (!process_->canReadLine()) {
        if (process_->state() == QProcess::NotRunning || deadline.hasExpired()) {
            why =
                "the server on port " + std::to_string(port) + " did not come up (see " + logFile_.toStdString() + ")";
            if (process_->state() != QProcess::NotRunning) {
                process_->kill();
                process_->waitForFinished(5'000);
            }
            // Port and connection string are set only on success, so a failed attempt leaves the
            // earlier ones for Restart to try again.
            process_.reset();
            return false;
        }
        // Short waits let Qt take in output and notice an exit without an event loop, and bring
        // the deadline check round again.
        process_->waitForReadyRead(100);
    }
    uri_ = process_->readLine().trimmed().toStdString();
    port_ = port;
    return true;
}

bool ServerProcess::StartOnFreePort(int firstPort, int count, std::string& why)
{
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (range.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> bounds = range.readAll().simplified().split(' ');
        const int low = bounds.value(0).toInt(), high = bounds.value(1).toInt();
        // Two ranges overlap when each starts no later than the other ends. With bounds 32768 and
        // 60999, ports 23650-23689 pass, while 32750-32789 would be refused. If the bounds can't
        // be read, the check is skipped.
        if (bounds.size() == 2 && firstPort <= high && firstPort + count - 1 >= low) {
            why = "ports " + std::to_string(firstPort) + "-" + std::to_string(firstPort + count - 1) +
                  " overlap the ephemeral ports " + std::to_string(low) + "-" + std::to_string(high);
            return false;
        }
    }
    for (int port = firstPort; port < firstPort + count; ++port) {
        auto lock = std::make_unique<QLockFile>(QDir::temp().filePath(QStringLiteral("kivora-test-port-%1.lock").arg(port)));
        lock->setStaleLockTime(0); // held as long as its process lives, however long that is
        // The lock is taken before the server starts, so two test processes can't try the same
        // port at once. If the start fails, the lock is released at the end of this pass.
        if (!lock->tryLock(0))
            continue; // another test's, even while its server is down
        if (StartOn(port, why)) {
            portLock_ = std::move(lock);
            return true;
        }
    }
    // A failed start has already left its own reason, and the last one is kept; this text is for
    // when no start was even tried.
    if (why.empty())
        why = "every port from " + std::to_string(firstPort) + " on is held by another test";
    return false;
}

bool ServerProcess::Restart(std::string& why, int ms)
{
    // The port is ours from the first start; a few retries cover a socket the kernel still holds.
    const QDeadlineTimer deadline(ms);
    // The deadline is checked only between attempts, so at least one is made even with `ms` at 0,
    // and a slow one can run past it. After a success `why` may still hold an earlier refusal.
    while (!StartOn(port_, why)) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(200);
    }
    return true;
}

void ServerProcess::Stop(int signal)
{
    if (!Running())
        return;
    ::kill(static_cast<pid_t>(process_->processId()), signal);
    // A polite signal gives the server time to close its files; one that doesn't exit in time is
    // killed.
    if (!process_->waitForFinished(15'000)) {
        process_->kill();
        process_->waitForFinished(5'000);
    }
    process_.reset();
}

} // namespace kivora::testing
