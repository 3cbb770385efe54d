// The benchmarks' own peers: a Boost.Beast server on a free port of 127.0.0.1, one thread
// accepting and one serving each connection, run in a child process of its own (ForkPeer),
// so that the benchmark's process CPU is its client's alone.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <cstdint>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

namespace bench {

class CBeastServer {
public:
    using tcp = boost::asio::ip::tcp;
    using Serve = std::function<void(tcp::socket)>;

    explicit CBeastServer(Serve serve)
        : m_Serve(std::move(serve)), m_Acceptor(m_Io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0))
    {
        m_Thread = std::thread([this] { Accept(); });
    }
    ~CBeastServer()
    {
        m_bStopping = true;
        boost::beast::error_code ignored;
        tcp::socket wake(m_Io);
        wake.connect(m_Acceptor.local_endpoint(), ignored);
        m_Thread.join();
        for (auto& thread : m_Connections) {
            thread.join();
        }
    }
    CBeastServer(const CBeastServer&) = delete;
    CBeastServer& operator=(const CBeastServer&) = delete;

    std::uint16_t Port() const { return m_Acceptor.local_endpoint().port(); }

private:
    void Accept()
    {
        while (!m_bStopping) {
            tcp::socket socket(m_Io);
            boost::beast::error_code ec;
            m_Acceptor.accept(socket, ec);
            if (ec || m_bStopping) {
                return;
            }
            m_Connections.emplace_back([this, socket = std::move(socket)]() mutable { m_Serve(std::move(socket)); });
        }
    }

    Serve m_Serve;
    boost::asio::io_context m_Io;
    tcp::acceptor m_Acceptor;
    std::thread m_Thread;
    std::vector<std::thread> m_Connections;
    std::atomic<bool> m_bStopping{false};
};

// A peer's child process and the port its peer listens on; pid 0 when it did not start.
struct CPeerProcess {
    pid_t pid = 0;
    std::uint16_t port = 0;
};

// Forks a child that makes a Peer (which has Port()) from the arguments and serves until this
// process closes its end of the pipe or dies. Called before this process has threads.
template <class Peer, class... Arguments>
CPeerProcess ForkPeer(const Arguments&... arguments)
{
    int toChild[2];
    int fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) {
        return {};
    }
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) {
        return {};
    }
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) {
            _exit(0);
        }
        close(toChild[1]);
        close(fromChild[0]);
        {
            Peer peer(arguments...);
            const std::uint16_t port = peer.Port();
            if (write(fromChild[1], &port, sizeof(port)) != sizeof(port)) {
                _exit(1);
            }
            char byte;
            while (read(toChild[0], &byte, 1) > 0) {
            }
        }
        _exit(0);
    }
    close(toChild[0]);
    close(fromChild[1]);
    CPeerProcess started;
    if (read(fromChild[0], &started.port, sizeof(started.port)) == sizeof(started.port)) {
        started.pid = child;
    }
    close(fromChild[0]);
    // toChild[1] stays open for this process's life: its end stops the peer.
    return started;
}

}  // namespace bench
