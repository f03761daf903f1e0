#pragma once

// A TCP proxy in front of the test server that can lose one reply, for tests of what the program does with
// a write or a read whose answer never came.

#include "support/db_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kivora::testing {

// The test server's host and port, when it is a single host:port.
inline std::optional<std::pair<std::string, int>> TestServerAddress()
{
    const std::string uri = TestDatabaseUri();
    const std::size_t start = uri.find("//") + 2;
    const std::string hostPort = uri.substr(start, uri.find_first_of("/?", start) - start);
    const std::size_t colon = hostPort.rfind(':');
    if (colon == std::string::npos || hostPort.find(',') != std::string::npos)
        return std::nullopt;
    const std::string host = hostPort.substr(0, colon) == "localhost" ? "127.0.0.1" : hostPort.substr(0, colon);
    return std::pair{host, std::stoi(hostPort.substr(colon + 1))};
}

// A TCP proxy in front of the test server that forwards every request, and drops the server's reply to the
// first request that carries `command` (as the command's first key) and `collection`: to the program,
// a write whose answer never came although the server made it.
class ReplyDroppingProxy
{
public:
    ReplyDroppingProxy(std::string host, int upstreamPort) : host_(std::move(host)), upstreamPort_(upstreamPort)
    {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listen_, 64);
        socklen_t len = sizeof addr;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    // The program's client goes through the proxy, with a short wait for replies so a lost one is given up
    // quickly; the proxy's end connects the test database directly again.
    void Connect()
    {
        ResetClientForTesting();
        ConnectDB("mongodb://127.0.0.1:" + std::to_string(port_) + "/?socketTimeoutMS=1500", nullptr);
        connected_ = true;
    }
    ~ReplyDroppingProxy()
    {
        if (connected_) {
            ResetClientForTesting();
            ConnectTestDatabase();
        }
        stop_ = true;
        thread_.join();
        for (const Link& link : links_) {
            ::close(link.client);
            ::close(link.upstream);
        }
        ::close(listen_);
    }
    int Port() const { return port_; }
    // `also`, when given, must be in the request too (a group key tells the statistics from a count).
    void DropReplyTo(std::string command, std::string collection, std::string also = {})
    {
        std::lock_guard lock(mutex_);
        command_ = "\x02" + command + std::string(1, '\0');
        collection_ = collection + std::string(1, '\0');
        also_ = std::move(also);
        armed_ = true;
    }
    bool Dropped() const { return dropped_; }

private:
    struct Link
    {
        int client, upstream;
        std::string fromClient, fromServer; // bytes of a message not yet whole
        std::set<std::int32_t> dropping;    // request ids whose reply goes nowhere
    };

    static std::int32_t Int32At(const std::string& bytes, std::size_t at)
    {
        std::int32_t v = 0;
        std::memcpy(&v, bytes.data() + at, 4); // little-endian on the machines this runs on
        return v;
    }

    int Upstream() const
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(upstreamPort_));
        ::inet_pton(AF_INET, host_.c_str(), &addr.sin_addr);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    static void WriteAll(int fd, const char* data, std::size_t size)
    {
        while (size > 0) {
            const ssize_t n = ::write(fd, data, size);
            if (n <= 0)
                return;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
    }

    // Passes on each whole message; `keep` decides per message.
    template <class Keep> static void PassWhole(std::string& buffer, int to, Keep keep)
    {
        while (buffer.size() >= 16) {
            const auto length = static_cast<std::size_t>(Int32At(buffer, 0));
            if (length < 16 || buffer.size() < length)
                return;
            const std::string message = buffer.substr(0, length);
            buffer.erase(0, length);
            if (keep(message))
                WriteAll(to, message.data(), message.size());
        }
    }

    void Run()
    {
        while (!stop_) {
            std::vector<pollfd> polled{{listen_, POLLIN, 0}};
            for (const Link& link : links_) {
                polled.push_back({link.client, POLLIN, 0});
                polled.push_back({link.upstream, POLLIN, 0});
            }
            if (::poll(polled.data(), polled.size(), 50) <= 0)
                continue;
            if (polled[0].revents & POLLIN) {
                const int client = ::accept(listen_, nullptr, nullptr);
                if (client >= 0) {
                    if (const int upstream = Upstream(); upstream >= 0)
                        links_.push_back({client, upstream, {}, {}, {}});
                    else
                        ::close(client);
                }
            }
            for (std::size_t i = 1; i < polled.size(); ++i) {
                if (!(polled[i].revents & (POLLIN | POLLHUP)))
                    continue;
                Link& link = links_[(i - 1) / 2];
                const bool fromClient = polled[i].fd == link.client;
                char buffer[65536];
                const ssize_t n = ::read(polled[i].fd, buffer, sizeof buffer);
                if (n <= 0)
                    continue;
                if (fromClient) {
                    link.fromClient.append(buffer, static_cast<std::size_t>(n));
                    PassWhole(link.fromClient, link.upstream, [&](const std::string& message) {
                        std::lock_guard lock(mutex_);
                        if (armed_ && message.find(command_) != std::string::npos &&
                            message.find(collection_) != std::string::npos &&
                            message.find(also_) != std::string::npos) {
                            armed_ = false;
                            link.dropping.insert(Int32At(message, 4));
                        }
                        return true;
                    });
                } else {
                    link.fromServer.append(buffer, static_cast<std::size_t>(n));
                    PassWhole(link.fromServer, link.client, [&](const std::string& message) {
                        if (link.dropping.erase(Int32At(message, 8)) == 0)
                            return true;
                        dropped_ = true;
                        return false;
                    });
                }
            }
        }
    }

    std::string host_;
    int upstreamPort_ = 0;
    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> dropped_{false};
    bool connected_ = false;
    std::mutex mutex_;
    bool armed_ = false;
    std::string command_, collection_, also_;
    std::vector<Link> links_;
    std::thread thread_;
};


} // namespace kivora::testing
