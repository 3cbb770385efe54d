/*
 * Tests the session wrapper's static helpers for TLS range and stale authentication demands, its
 * callbacks for a task it did not start, and the input stream that feeds a request body. The first
 * two tests work on plain values. The other two need a running hub and give it a power management
 * before they make a wrapper or session from it. In the stream test the stream reads from memory
 * and counts into a record, whose handler collects the progress that the test compares after the
 * hub has settled.
 */
#include "base/http/platform/VTHTTPSessionWrapper.h"

#include <gtest/gtest.h>

#include <set>

#include "base/http/platform/CoreFoundationHttpSession.h"
#include "base/http/platform/VTCoreFoundationCppInputStreamWrapper.h"
#include "base/http/platform/VTHTTPDownoadTaskProxy.h"
#include "base/security/CommonSecurityPolicy.h"
#include "support/RunningHub.h"
#include "support/ScriptedHttpSession.h"

namespace vantorkit {
namespace {

using namespace platform::urlsession;

TEST(VTHTTPSessionWrapper, TheTlsRangeFollowsThePolicyAndNeverFallsBelowTls12ByDefault)
{
    // Bit 0x4 stands for 0x0303 and bit 0x8 for 0x0304, so 0xC spans both. With no bit set the
    // minimum still holds at 0x0303 while the maximum is 0.
    const struct {
        std::uint64_t bits;
        std::uint16_t minimum;
        std::uint16_t maximum;
    } cases[] = {
        {0xC, 0x0303, 0x0304},  // TLS 1.2 and 1.3
        {0x4, 0x0303, 0x0303},  // TLS 1.2 only
        {0x8, 0x0304, 0x0304},
        {0x0, 0x0303, 0x0000},  // no version: TLS 1.2, not TLS 1.0
    };
    for (const auto& c : cases) {
        const auto policy = std::make_shared<CNorvaneSecurityPolicy>(c.bits, std::set<std::string>(), -1);
        EXPECT_EQ(VTHTTPSessionWrapper::minimumTLSprotocolForSecurityPolicy(policy), c.minimum) << c.bits;
        EXPECT_EQ(VTHTTPSessionWrapper::maximumTLSprotocolForSecurityPolicy(policy), c.maximum) << c.bits;
    }
    // A missing policy gets the same minimum as one that names no version.
    EXPECT_EQ(VTHTTPSessionWrapper::minimumTLSprotocolForSecurityPolicy(nullptr), 0x0303);
}

TEST(VTHTTPSessionWrapper, AStaleNonceIsTakenOutOfTheFirstDemandOnly)
{
    CHttpUrlResponse response;
    response.statusCode = 401;
    // The odd case of STALE=True checks that name and value match regardless of case. Its place
    // between two parameters checks that one comma goes with it.
    response.headers.Set("WWW-Authenticate", "Digest realm=\"r\", nonce=\"n\", STALE=True, qop=\"auth\"");
    EXPECT_TRUE(VTHTTPSessionWrapper::IsStaleAuthenticateResponse(&response));
    const CHttpUrlResponse rewritten = VTHTTPSessionWrapper::WithoutStaleParameter(response);
    EXPECT_EQ(*rewritten.headers.Find("Www-Authenticate"), "Digest realm=\"r\", nonce=\"n\", qop=\"auth\"");
    EXPECT_FALSE(VTHTTPSessionWrapper::IsStaleAuthenticateResponse(&rewritten));
    // With only the status changed, the demand no longer counts: 407 is not treated like 401.
    response.statusCode = 407;
    EXPECT_FALSE(VTHTTPSessionWrapper::IsStaleAuthenticateResponse(&response));
}

// A platform task that has no record is cancelled, and asks for no body in vain.
TEST(VTHTTPSessionWrapper, ATaskWithoutARecordIsNotLeftWaiting)
{
    test::CRunningHub running;
    running.hub->SetPowerManagement(std::make_shared<test::CCountingPowerManagement>());
    auto wrapper = VTHTTPSessionWrapper::initWithCoreFacilities(running.hub, false);
    // Made directly on the platform session, so the wrapper has no record for it. It is never
    // resumed here.
    const auto task = wrapper->session()->DataTaskWithRequest(CUrlRequest("http://127.0.0.1:9/"));
    // Starts empty so that a handler that is never called differs from one that answers false. The
    // check follows directly, so the answer must come before the call returns.
    std::optional<bool> allowed;
    wrapper->DidReceiveResponse(task, std::make_shared<const CHttpUrlResponse>(), [&](bool allow) { allowed = allow; });
    EXPECT_EQ(allowed, false);
    bool answered = false;
    // Starts as a real stream, so the null seen at the end can only have come from the handler.
    std::shared_ptr<IUrlInputStream> stream = std::make_shared<VTCoreFoundationCppInputStreamWrapper>(
        std::make_shared<CMemoryIOStream>("x"), nullptr);
    wrapper->NeedNewBodyStream(task, [&](std::shared_ptr<IUrlInputStream> given) {
        answered = true;
        stream = std::move(given);
    });
    EXPECT_TRUE(answered);
    EXPECT_EQ(stream, nullptr);
    wrapper->session()->InvalidateAndCancel();
}

TEST(VTCoreFoundationCppInputStreamWrapper, ReadsTheBodyFromItsStartAndCountsProgress)
{
    test::CRunningHub running;
    running.hub->SetPowerManagement(std::make_shared<test::CCountingPowerManagement>());
    std::shared_ptr<CHTTPSession> session;
    running.OnLoop([&] { session = running.hub->CreateHTTPSession(); });
    auto record = std::make_shared<VTHTTPDownoadTaskProxy>();
    record->setSession(std::static_pointer_cast<CCoreFoundationHttpSession>(session));
    std::vector<CHTTPProgress> progress;
    record->setCppProgressHandler([&](const CHTTPProgress& p) { progress.push_back(p); });
    // 204810 bytes: four full reads of 51200 and a last one of 10.
    const std::string body(4 * 51200 + 10, 'b');
    auto stream = std::make_shared<VTCoreFoundationCppInputStreamWrapper>(std::make_shared<CMemoryIOStream>(body),
                                                                         record);
    std::vector<std::uint8_t> buffer(51200);
    EXPECT_EQ(stream->Read(buffer.data(), buffer.size()), -1);  // not open
    stream->Open();
    // Opening alone sets the expected length, before a byte is read.
    EXPECT_EQ(record->cppProgress().m_nDataLen, body.size());
    std::size_t total = 0;
    for (std::int64_t count; (count = stream->Read(buffer.data(), buffer.size())) > 0;) {
        total += static_cast<std::size_t>(count);
    }
    EXPECT_EQ(total, body.size());
    EXPECT_FALSE(stream->hasBytesAvailable());
    EXPECT_EQ(stream->streamStatus(), VTCoreFoundationCppInputStreamWrapper::eAT_END);
    stream->Close();
    EXPECT_EQ(stream->Read(buffer.data(), buffer.size()), -1);
    // Progress is compared only after the hub has settled, so reports still under way are counted.
    running.Settle();
    // Reads of half the step report after every second read.
    ASSERT_EQ(progress.size(), 2u);
    // The running count goes 51200, 102400, 153600, 204800, 204810. The second and fourth reads
    // report, and the 10 bytes left over bring no third report.
    EXPECT_EQ(progress[0].m_nPosition, 102400u);
    EXPECT_EQ(progress[1].m_nPosition, 204800u);
    // Opened again, it starts over.
    stream->Open();
    EXPECT_EQ(stream->Read(buffer.data(), buffer.size()), 51200);
    // The test drops its record and session on the loop, where the session was created.
    running.OnLoop([&] {
        record.reset();
        session.reset();
    });
}

}  // namespace
}  // namespace vantorkit
