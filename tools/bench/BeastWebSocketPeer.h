// The plain Boost.Beast side of the WebSocket benchmarks: a Beast server in a child process
// ("/echo" echoes each message, "/sink" counts what it receives and answers "done" with the
// byte count), and a synchronous Beast client that does the kit's work at each size (with,
// for reference, an asynchronous one).
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdint>
#include <string>

#include "BeastServer.h"

namespace bench {

namespace beast_ws {
namespace net = boost::asio;
namespace beast = boost::beast;
namespace ws = boost::beast::websocket;
using net::ip::tcp;
}  // namespace beast_ws

using namespace beast_ws;

class CBeastPeer {
public:
    CBeastPeer() : m_Server(Serve) {}
    std::uint16_t Port() const { return m_Server.Port(); }

private:
    static void Serve(tcp::socket socket)
    {
        beast::error_code ec;
        socket.set_option(tcp::no_delay(true), ec);
        ws::stream<tcp::socket> stream(std::move(socket));
        beast::http::request<beast::http::empty_body> request;
        beast::flat_buffer buffer;
        beast::http::read(stream.next_layer(), buffer, request, ec);
        if (ec) {
            return;
        }
        stream.read_message_max(0);
        stream.auto_fragment(false);
        stream.accept(request, ec);
        const bool sink = request.target() == "/sink";
        std::uint64_t received = 0;
        beast::flat_buffer message;
        while (!ec) {
            message.clear();
            stream.read(message, ec);
            if (ec) {
                break;
            }
            if (!sink) {
                stream.text(stream.got_text());
                stream.write(message.data(), ec);
                continue;
            }
            if (stream.got_text() && message.size() == 4 && beast::buffers_to_string(message.data()) == "done") {
                stream.text(true);
                stream.write(net::buffer("done " + std::to_string(received)), ec);
                received = 0;
            } else {
                received += message.size();
            }
        }
    }

    CBeastServer m_Server;
};

// The peer's port, served by a child process started before this process has threads.
inline CPeerProcess g_Peer;

inline bool StartPeerProcess()
{
    g_Peer = ForkPeer<CBeastPeer>();
    return g_Peer.pid != 0;
}

inline std::uint16_t PeerPort() { return g_Peer.port; }

// The peer's process, 0 before it started.
inline pid_t PeerPid() { return g_Peer.pid; }

inline std::string Url(const char* path) { return "ws://127.0.0.1:" + std::to_string(PeerPort()) + path; }

// ---- The plain Beast clients ----

// Connects and opens the stream as the kit's task does: one frame per message, written
// from a 64 KiB buffer.
inline void OpenPlainStream(ws::stream<tcp::socket>& stream, const char* path)
{
    stream.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), PeerPort()));
    stream.next_layer().set_option(tcp::no_delay(true));
    stream.auto_fragment(false);
    stream.write_buffer_bytes(64 * 1024);
    stream.read_message_max(16 * 1024 * 1024);
    stream.handshake("127.0.0.1:" + std::to_string(PeerPort()), path);
}

inline void ClosePlainStream(ws::stream<tcp::socket>& stream)
{
    beast::error_code ignored;
    stream.close(ws::close_code::normal, ignored);
}

class CBeastClient {
public:
    explicit CBeastClient(const char* path) : m_Stream(m_Io) { OpenPlainStream(m_Stream, path); }
    ~CBeastClient() { ClosePlainStream(m_Stream); }
    bool RoundTrips(const std::string& message, int count)
    {
        m_Stream.text(true);
        for (int i = 0; i < count; ++i) {
            m_Stream.write(net::buffer(message));
            m_Buffer.clear();
            m_Stream.read(m_Buffer);
            if (m_Buffer.size() != message.size()) {
                return false;
            }
        }
        return true;
    }
    bool Burst(const std::string& message, int count)
    {
        m_Stream.text(true);
        for (int i = 0; i < count; ++i) {
            m_Stream.write(net::buffer(message));
        }
        m_Stream.write(net::buffer(std::string("done")));
        m_Buffer.clear();
        m_Stream.read(m_Buffer);
        return m_Buffer.size() != 0;
    }

private:
    net::io_context m_Io;
    ws::stream<tcp::socket> m_Stream;
    beast::flat_buffer m_Buffer;
};

// For reference: the same echoes through Beast's asynchronous API, on an io_context of
// its own that the benchmark's thread runs (what any client on an event loop does, with
// nothing else on that loop).
class CBeastAsyncClient {
public:
    explicit CBeastAsyncClient(const char* path) : m_Stream(m_Io) { OpenPlainStream(m_Stream, path); }
    ~CBeastAsyncClient() { ClosePlainStream(m_Stream); }
    bool RoundTrips(const std::string& message, int count)
    {
        m_Stream.text(true);
        m_pMessage = &message;
        m_nLeft = count;
        m_bFailed = false;
        EchoNext();
        m_Io.restart();
        m_Io.run();
        return !m_bFailed && m_nLeft == 0;
    }

private:
    void EchoNext()
    {
        m_Stream.async_write(net::buffer(*m_pMessage), [this](beast::error_code ec, std::size_t) {
            if (ec) {
                m_bFailed = true;
                return;
            }
            m_Buffer.clear();
            m_Stream.async_read(m_Buffer, [this](beast::error_code ec, std::size_t) {
                m_bFailed = ec || m_Buffer.size() != m_pMessage->size();
                if (!m_bFailed && --m_nLeft > 0) {
                    EchoNext();
                }
            });
        });
    }

    net::io_context m_Io;
    ws::stream<tcp::socket> m_Stream;
    beast::flat_buffer m_Buffer;
    const std::string* m_pMessage = nullptr;
    int m_nLeft = 0;
    bool m_bFailed = false;
};

}  // namespace bench
