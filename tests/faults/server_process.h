#pragma once

// A database server this test process owns: started from the bundled binary on a loopback port with
// its data in a folder of ours, so it can be stopped (politely or hard) and started again on the same
// port with the same data.

#include <QLockFile>
#include <QString>

#include <memory>
#include <string>

class QProcess;

namespace kivora::testing {

class ServerProcess
{
public:
    ServerProcess(QString program, QString dataDir, QString logFile);
    ~ServerProcess(); // a server still running is killed
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Starts on the first of `count` ports from `firstPort` that the server can bind and no other test
    // process holds; the port is kept for every later Start. It stays held (a lock file per port in the
    // temporary folder) until this object is gone: while the server is down, another test starting a
    // server of its own would otherwise take the free port, and this test's client would talk to it. False, with the reason, when none worked, or when the ports lie in the
    // kernel's ephemeral range: while the server is down, a client reconnecting to such a port is
    // sooner or later given that very port as its own end and connects to itself (the kernel walks
    // the range one connect after another), then reads its own request back as the server's reply.
    bool StartOnFreePort(int firstPort, int count, std::string& why);
    // Starts again on the port found before, waiting up to `ms` for it to come free.
    bool Restart(std::string& why, int ms = 15'000);
    // Sends `signal` and waits until the process is gone (SIGKILL after 15 s of waiting).
    void Stop(int signal);

    bool Running() const;
    int Port() const { return port_; }
    // The connection string the server printed when it became ready.
    std::string Uri() const { return uri_; }

private:
    bool StartOn(int port, std::string& why);

    QString program_, dataDir_, logFile_;
    std::unique_ptr<QProcess> process_;
    std::unique_ptr<QLockFile> portLock_;
    int port_ = 0;
    std::string uri_;
};

} // namespace kivora::testing
