// An SCEP server inside the test process, on Boost.Beast, on a free port of
// 127.0.0.1: every GET to /scep goes to the test's answer function with the
// operation and the decoded message, and the answer is sent back with
// "Connection: close". The test builds its replies (CertReps included) with
// support/SCEPReplyBuilder.h.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vantorkit::test::scep {

struct PeerRequest {
    std::string target;  // as received
    std::string operation;
    std::string message;  // percent-decoded
};

struct PeerReply {
    unsigned status = 200;
    std::optional<std::string> contentType;
    std::string body;
};

// Turns "%2B" into "+" but leaves a literal "+" as it is, unlike form decoding, which would make
// it a space. A percent sign needs two characters after it: in "a%4" it is copied unchanged.
inline std::string PercentDecode(const std::string& text)
{
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            decoded += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            // Skips the two digits, and the loop's own increment passes the percent sign. For
            // "%41b", i goes from 0 to 2 and then to 3, where "b" is read.
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

// Gives the decoded value of the first parameter with this name. A missing parameter and an empty
// value both give an empty string.
inline std::string QueryValue(const std::string& target, const std::string& name)
{
    const std::size_t query = target.find('?');
    if (query == std::string::npos) {
        return {};
    }
    std::size_t at = query + 1;
    // The position may equal the size, when the query is empty or ends in "&". The substring is
    // then empty and the next step goes past the end, which stops the loop.
    while (at <= target.size()) {
        std::size_t end = target.find('&', at);
        if (end == std::string::npos) {
            end = target.size();
        }
        const std::string pair = target.substr(at, end - at);
        // Matching the name with its "=" at position 0 keeps "operation" from matching
        // "operations=x".
        if (pair.rfind(name + "=", 0) == 0) {
            // Decoded only after the split at "&", so an encoded "%26" inside a value does not cut
            // it short.
            return PercentDecode(pair.substr(name.size() + 1));
        }
        at = end + 1;
    }
    return {};
}

class CSCEPTestPeer {
public:
    using Answer = std::function<PeerReply(const PeerRequest&)>;

    // Port 0 lets the system pick a free port. The acceptor is already listening when the body
    // runs, so Url() is valid as soon as the object exists.
    explicit CSCEPTestPeer(Answer answer)
        : m_Answer(std::move(answer)), m_Acceptor(m_Context, {boost::asio::ip::make_address("127.0.0.1"), 0})
    {
        // Queued before the thread starts, because run() returns at once when the context has no
        // work.
        Accept();
        m_Thread = std::thread([this] { m_Context.run(); });
    }
    // The thread uses the members, so it is joined before they are destroyed. A request being
    // served is finished first, as stop() only ends the run loop.
    ~CSCEPTestPeer()
    {
        m_Context.stop();
        m_Thread.join();
    }
    CSCEPTestPeer(const CSCEPTestPeer&) = delete;
    CSCEPTestPeer& operator=(const CSCEPTestPeer&) = delete;

    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_Acceptor.local_endpoint().port()) + "/scep"; }
    std::vector<PeerRequest> Requests() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Requests;
    }

private:
    void Accept()
    {
        m_Acceptor.async_accept([this](boost::system::error_code error, boost::asio::ip::tcp::socket socket) {
            if (error) {
                return;
            }
            Serve(socket);
            // Accepts again only after the connection has been served, so requests are handled one
            // at a time and the context keeps having work.
            Accept();
        });
    }

    // One request per connection, answered on the peer's thread.
    void Serve(boost::asio::ip::tcp::socket& socket)
    {
        namespace http = boost::beast::http;
        boost::beast::flat_buffer buffer;
        http::request<http::string_body> request;
        boost::system::error_code error;
        http::read(socket, buffer, request, error);
        if (error) {
            return;
        }
        PeerRequest seen;
        seen.target = std::string(request.target());
        seen.operation = QueryValue(seen.target, "operation");
        seen.message = QueryValue(seen.target, "message");
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Requests.push_back(seen);
        }
        // Called after the request is recorded and the lock released, so the answer function may
        // itself call Requests() and finds the current request there. It runs on the peer's
        // thread, not the test's.
        const PeerReply reply = m_Answer(seen);
        http::response<http::string_body> response{static_cast<http::status>(reply.status), request.version()};
        if (reply.contentType) {
            response.set(http::field::content_type, *reply.contentType);
        }
        response.set(http::field::connection, "close");
        response.body() = reply.body;
        // Sets Content-Length from the body, so it has to follow the assignment of the body.
        response.prepare_payload();
        http::write(socket, response, error);
        socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, error);
    }

    Answer m_Answer;
    // Declared before the acceptor, which is constructed from it; members are initialised in the
    // order of declaration.
    boost::asio::io_context m_Context;
    boost::asio::ip::tcp::acceptor m_Acceptor;
    std::thread m_Thread;
    mutable std::mutex m_Mutex;
    std::vector<PeerRequest> m_Requests;
};

}  // namespace vantorkit::test::scep
