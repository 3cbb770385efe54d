// Default handling of a server-trust challenge is the system's evaluation, for the URL
// session and the WebSocket task alike: the default trusted roots (here SSL_CERT_FILE,
// pointed at a CA made for the test) and the host name.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include "platform/urlsession/UrlSession.h"
#include "platform/websocket/WebSocketSession.h"
#include "support/HttpPeer.h"
#include "support/ProgramRequirement.h"
#include "support/TestCertificates.h"
#include "support/WebSocketPeer.h"

namespace platform::urlsession {
namespace {

using namespace std::chrono_literals;
using vantorkit::test::CTestCertificates;

// The outcome of one task: opened (or answered) without an error, or failed.
class COutcome {
public:
    void Finish(bool succeeded, std::string error)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (!m_bSucceeded) {
            m_bSucceeded = succeeded;
            m_sError = std::move(error);
        }
        m_Condition.notify_all();
    }
    std::optional<bool> Wait()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        if (!m_Condition.wait_for(lock, 20s, [this] { return m_bSucceeded.has_value(); })) {
            return std::nullopt;
        }
        return m_bSucceeded;
    }
    std::string Error()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_sError;
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Condition;
    std::optional<bool> m_bSucceeded;
    std::string m_sError;
};

// Both delegates leave the challenges to the default handling.
class CUrlDelegate : public IUrlSessionDelegate {
public:
    void DidCompleteWithError(const UrlTaskPtr&, const CUrlError* error) override
    {
        outcome.Finish(error == nullptr, error != nullptr ? error->description : std::string());
    }
    COutcome outcome;
};

class CWebSocketDelegate : public platform::websocket::IWebSocketSessionDelegate {
public:
    void DidOpenWithProtocol(const platform::websocket::WebSocketTaskPtr&, const std::string&) override
    {
        outcome.Finish(true, {});
    }
    void DidCompleteWithError(const platform::websocket::WebSocketTaskPtr&, const CUrlError* error) override
    {
        outcome.Finish(false, error != nullptr ? error->description : "ended");
    }
    COutcome outcome;
};

class CScopedEnvironment {
public:
    CScopedEnvironment(const char* name, const std::string& value) : m_sName(name)
    {
        if (const char* previous = std::getenv(name)) {
            m_Previous = previous;
        }
        setenv(name, value.c_str(), 1);
    }
    ~CScopedEnvironment()
    {
        if (m_Previous) {
            setenv(m_sName.c_str(), m_Previous->c_str(), 1);
        } else {
            unsetenv(m_sName.c_str());
        }
    }
    CScopedEnvironment(const CScopedEnvironment&) = delete;
    CScopedEnvironment& operator=(const CScopedEnvironment&) = delete;

private:
    std::string m_sName;
    std::optional<std::string> m_Previous;
};

struct TrustCase {
    const char* name;
    bool webSocket;
    const char* defaultAuthority;  // the CA the default trust store holds
    bool trusted;
};

void PrintTo(const TrustCase& trustCase, std::ostream* os) { *os << trustCase.name; }

class DefaultServerTrustTest : public ::testing::TestWithParam<TrustCase> {
protected:
    void SetUp() override
    {
        KIT_REQUIRE_PROGRAM(vantorkit::test::kOpensslPath);
        if (GetParam().webSocket) {
            KIT_REQUIRE_PYTHON_MODULE("websockets");
        } else {
            KIT_REQUIRE(vantorkit::test::CHttpPeer::IsAvailable(), "python3-aiohttp");
        }
        ASSERT_TRUE(certificates.MakeAuthority("ca"));
        ASSERT_TRUE(certificates.MakeAuthority("other-ca"));
        ASSERT_TRUE(certificates.MakeLeaf("ca", "server", true));
    }

    // Whether a task to a server with a certificate of "ca" succeeds.
    std::optional<bool> Connect()
    {
        const auto leaf = certificates.LeafFiles("server");
        if (GetParam().webSocket) {
            vantorkit::test::CWebSocketPeer peer;
            EXPECT_TRUE(peer.Start({"echo", leaf.certificate, leaf.key, "", ""}));
            auto delegate = std::make_shared<CWebSocketDelegate>();
            auto session = platform::websocket::CWebSocketSession::Create({}, delegate);
            auto task = session->WebSocketTaskWithRequest(CUrlRequest(peer.Url("/")));
            task->Resume();
            const auto result = delegate->outcome.Wait();
            error = delegate->outcome.Error();
            session->InvalidateAndCancel();
            return result;
        }
        vantorkit::test::CHttpPeer peer;
        EXPECT_TRUE(peer.Start({leaf.certificate, leaf.key, "", false}));
        auto delegate = std::make_shared<CUrlDelegate>();
        auto session = CUrlSession::Create({}, delegate);
        session->DataTaskWithRequest(CUrlRequest(peer.Url("/hello")))->Resume();
        const auto result = delegate->outcome.Wait();
        error = delegate->outcome.Error();
        session->InvalidateAndCancel();
        return result;
    }

    CTestCertificates certificates;
    std::string error;
};

TEST_P(DefaultServerTrustTest, TheDefaultTrustStoreDecides)
{
    const CScopedEnvironment store("SSL_CERT_FILE", certificates.AuthorityFile(GetParam().defaultAuthority));
    const auto succeeded = Connect();
    ASSERT_TRUE(succeeded.has_value()) << "the task did not end";
    EXPECT_EQ(*succeeded, GetParam().trusted) << error;
}

// The default file replaced between two connections by one of the same size and modification
// time, as an update that renames a new file into place may leave it: the later connection
// trusts the new file.
TEST_P(DefaultServerTrustTest, AReplacedDefaultFileDecidesTheNextConnection)
{
    const std::string later = GetParam().defaultAuthority;
    const std::string earlier = later == "ca" ? "other-ca" : "ca";
    std::string earlierText = vantorkit::test::ReadTextFile(certificates.AuthorityFile(earlier));
    std::string laterText = vantorkit::test::ReadTextFile(certificates.AuthorityFile(later));
    // Line ends outside the PEM blocks give both texts one size.
    earlierText.resize(std::max(earlierText.size(), laterText.size()), '\n');
    laterText.resize(earlierText.size(), '\n');
    const std::string path = certificates.Directory() + "/roots.pem";
    std::ofstream(path, std::ios::binary) << earlierText;
    const CScopedEnvironment store("SSL_CERT_FILE", path);
    const auto first = Connect();
    ASSERT_TRUE(first.has_value()) << "the first task did not end";
    EXPECT_EQ(*first, !GetParam().trusted) << error;

    std::ofstream(path + ".next", std::ios::binary) << laterText;
    std::filesystem::last_write_time(path + ".next", std::filesystem::last_write_time(path));
    std::filesystem::rename(path + ".next", path);
    const auto second = Connect();
    ASSERT_TRUE(second.has_value()) << "the second task did not end";
    EXPECT_EQ(*second, GetParam().trusted) << error;
}

// Each TLS connection of a session is evaluated against the default roots of its own
// time: the roots an earlier connection read stay with that connection.
TEST(DefaultServerTrustOfASession, ALaterConnectionTrustsOnlyTheRootsOfItsOwnTime)
{
    KIT_REQUIRE_PROGRAM(vantorkit::test::kOpensslPath);
    KIT_REQUIRE(vantorkit::test::CHttpPeer::IsAvailable(), "python3-aiohttp");
    CTestCertificates certificates;
    ASSERT_TRUE(certificates.MakeAuthority("ca"));
    ASSERT_TRUE(certificates.MakeAuthority("other-ca"));
    ASSERT_TRUE(certificates.MakeLeaf("ca", "server", true));
    const auto leaf = certificates.LeafFiles("server");
    // Two origins: the second task cannot go over the first one's connection.
    vantorkit::test::CHttpPeer first;
    vantorkit::test::CHttpPeer second;
    ASSERT_TRUE(first.Start({leaf.certificate, leaf.key, "", false}));
    ASSERT_TRUE(second.Start({leaf.certificate, leaf.key, "", false}));
    auto firstDelegate = std::make_shared<CUrlDelegate>();
    auto secondDelegate = std::make_shared<CUrlDelegate>();
    // One session, whose tasks each report to their own delegate.
    class CByTask : public IUrlSessionDelegate {
    public:
        void DidCompleteWithError(const UrlTaskPtr& task, const CUrlError* error) override
        {
            (task->TaskDescription() == "first" ? first : second)->DidCompleteWithError(task, error);
        }
        std::shared_ptr<CUrlDelegate> first;
        std::shared_ptr<CUrlDelegate> second;
    };
    auto delegate = std::make_shared<CByTask>();
    delegate->first = firstDelegate;
    delegate->second = secondDelegate;
    auto session = CUrlSession::Create({}, delegate);
    std::optional<bool> trusted;
    {
        const CScopedEnvironment store("SSL_CERT_FILE", certificates.AuthorityFile("ca"));
        session->DataTaskWithRequest(CUrlRequest(first.Url("/hello")), "first")->Resume();
        trusted = firstDelegate->outcome.Wait();
    }
    ASSERT_EQ(trusted, std::optional<bool>(true)) << firstDelegate->outcome.Error();
    {
        const CScopedEnvironment store("SSL_CERT_FILE", certificates.AuthorityFile("other-ca"));
        session->DataTaskWithRequest(CUrlRequest(second.Url("/hello")), "second")->Resume();
        trusted = secondDelegate->outcome.Wait();
    }
    session->InvalidateAndCancel();
    EXPECT_EQ(trusted, std::optional<bool>(false)) << "the second server was trusted by the first one's roots";
}

INSTANTIATE_TEST_SUITE_P(
    Transports, DefaultServerTrustTest,
    ::testing::Values(TrustCase{"UrlSessionTrustsTheDefaultStoresCA", false, "ca", true},
                      TrustCase{"UrlSessionRefusesAnotherCA", false, "other-ca", false},
                      TrustCase{"WebSocketTrustsTheDefaultStoresCA", true, "ca", true},
                      TrustCase{"WebSocketRefusesAnotherCA", true, "other-ca", false}),
    [](const ::testing::TestParamInfo<TrustCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace platform::urlsession
