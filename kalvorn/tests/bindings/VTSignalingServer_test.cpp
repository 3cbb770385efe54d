/*
 * Pins the host's signaling server object against the native CSignalingServer record, in both
 * directions. The port map steers the conversion to a record: with ports, the host name, policy,
 * routes and membership flag are carried over; without them, the record is made by parsing the
 * host name and the other settings are dropped. Descriptions and equality are checked on the
 * host's side. The assertion handler is shared state, so the test that installs one removes it
 * before looking at the results.
 */
#include "bindings/objc/VTSignalingServerImpl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/AssertionHandler.h"
#include "provider/interface/common/SignalingServer.h"

namespace vantorkit {
namespace {

using platform::foundation::AssertionHandler;
using Ports = VTSignalingServer::TransportTypeToPortMap;

TEST(VTSignalingServer, DescriptionAndNativeRecord)
{
    struct Case {
        std::uint64_t transport, port, policy;
        std::string description;
        CSignalingServer::TransportPorts native;
    };
    // The record keeps 16 bits of a port, so 70000 arrives as 70000 - 65536 = 4464, while the
    // description still shows 70000. Policy 7 adds no failback text, yet it becomes 1 in the
    // record. Transports 0 and 9 print without a scheme and leave the record without ports.
    const Case cases[] = {
        {1, 5061, 1, "tls://h:5061 failback: manual", {{eSIGNALING_TRANSPORT_TLS, 5061}}},
        {2, 5060, 0, "tcp://h:5060 failback: automatic", {{eSIGNALING_TRANSPORT_TCP, 5060}}},
        {3, 70000, 1, "udp://h:70000 failback: manual", {{eSIGNALING_TRANSPORT_UDP, 4464}}},
        {0, 80, 7, "h:80", {}},
        {9, 80, 0, "h:80 failback: automatic", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        const auto server = VTSignalingServer::serverWithTransportType(c.transport, "h", c.port, c.policy);
        EXPECT_EQ(server->description(), c.description);
        const CSignalingServer record = VTSignalingServer::Impl::nativeSignalingServer(*server);
        EXPECT_EQ(record.GetHostName(), "h");
        EXPECT_EQ(record.GetTransportPorts(), c.native);
        EXPECT_EQ(record.GetFailbackPolicy(), c.policy != 0 ? 1 : 0);
    }

    // Transports outside the table are native 0, which the record drops.
    const auto twice =
        VTSignalingServer::serverWithHostName("h", Ports{{0, 1}, {4, 2}, {1, 5061}}, 0, std::nullopt, false);
    EXPECT_EQ(twice->description(), "h:1tls://h:5061h:2 failback: automatic");
    EXPECT_EQ(VTSignalingServer::Impl::nativeSignalingServer(*twice).GetTransportPorts(),
              (CSignalingServer::TransportPorts{{eSIGNALING_TRANSPORT_TLS, 5061}}));
}

TEST(VTSignalingServer, WithoutPortsTheRecordIsMadeFromTheHostNameAlone)
{
    // The second value is an optional that does hold a map, but an empty one. Both must take the
    // same path, so testing for the presence of a map alone would not be enough.
    for (const std::optional<Ports>& ports : {std::optional<Ports>(), std::optional<Ports>(Ports())}) {
        const auto server = VTSignalingServer::serverWithHostName("tcp://example.com:5070", ports, 1,
                                                                  std::vector<std::string>{"<sip:proxy>"}, true);
        const CSignalingServer record = VTSignalingServer::Impl::nativeSignalingServer(*server);
        // Policy 1, the route and the membership flag were all given above, and none of them
        // reaches the record on this path.
        EXPECT_EQ(record.GetFailbackPolicy(), 0);
        EXPECT_TRUE(record.GetPreloadedRoutes().empty());
        EXPECT_FALSE(record.IsPermanentMemberOfRegistrationGroup());
        // The host name is read as an address here: its scheme selects TCP and its last part the
        // port 5070.
        EXPECT_EQ(record.GetHostName(), "example.com");
        EXPECT_EQ(record.GetTransportPorts(), (CSignalingServer::TransportPorts{{eSIGNALING_TRANSPORT_TCP, 5070}}));
    }
    // The counterpart with a port: now the routes, in their order, and the membership flag do
    // arrive.
    const auto routed =
        VTSignalingServer::serverWithTransportType(1, "h", 5061, 1, std::vector<std::string>{"r1", "r2"}, true);
    const CSignalingServer record = VTSignalingServer::Impl::nativeSignalingServer(*routed);
    EXPECT_EQ(record.GetPreloadedRoutes(), (std::vector<std::string>{"r1", "r2"}));
    EXPECT_TRUE(record.IsPermanentMemberOfRegistrationGroup());
}

TEST(VTSignalingServer, FromANativeRecord)
{
    const CSignalingServer record("host.example", {{eSIGNALING_TRANSPORT_UDP, 5060}, {eSIGNALING_TRANSPORT_TLS, 5061}},
                                  5, {"r"}, true);
    const auto server = VTSignalingServer::Impl::initWithNativeSignalingServer(&record);
    EXPECT_EQ(server->hostName(), "host.example");
    // The record was made with policy 5, and the host sees 1.
    EXPECT_EQ(server->failbackPolicy(), 1u);
    // UDP is 3 and TLS is 1 on the host's side. The maps are compared by key, so it does not
    // matter that the record listed UDP first.
    EXPECT_EQ(server->transportTypeToPortMap(), (Ports{{1, 5061}, {3, 5060}}));
    EXPECT_EQ(server->preloadedRoutes(), std::vector<std::string>{"r"});
    EXPECT_TRUE(server->isPermanentMemberOfRegistrationGroup());

    const CSignalingServer bare("tls://addr.example:5061", 0);
    const auto fromText = VTSignalingServer::Impl::initWithNativeSignalingServer(&bare);
    EXPECT_EQ(fromText->hostName(), "addr.example");
    // Text without a scheme and port gives no ports, which the host sees as a missing map and not
    // as an empty one.
    const CSignalingServer none("plain.example", 0);
    EXPECT_EQ(VTSignalingServer::Impl::initWithNativeSignalingServer(&none)->transportTypeToPortMap(), std::nullopt);
}

TEST(VTSignalingServer, EqualityComparesHostPolicyAndPorts)
{
    // a and b differ in their routes and membership flag, and still have to be equal, since
    // neither takes part in the comparison.
    const auto a = VTSignalingServer::serverWithHostName("h", Ports{{1, 5061}}, 1, std::vector<std::string>{"x"}, true);
    const auto b = VTSignalingServer::serverWithHostName("h", Ports{{1, 5061}}, 1, std::nullopt, false);
    const auto otherPort = VTSignalingServer::serverWithHostName("h", Ports{{1, 5062}}, 1, std::nullopt, false);
    const auto otherPolicy = VTSignalingServer::serverWithHostName("h", Ports{{1, 5061}}, 0, std::nullopt, false);
    const auto otherHost = VTSignalingServer::serverWithHostName("g", Ports{{1, 5061}}, 1, std::nullopt, false);
    EXPECT_TRUE(a->isEqual(b.get()));
    // Equal objects need equal hashes, so the hash must leave out the routes and the flag too.
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_FALSE(a->isEqual(otherPort.get()));
    EXPECT_FALSE(a->isEqual(otherPolicy.get()));
    EXPECT_FALSE(a->isEqual(otherHost.get()));
    EXPECT_FALSE(a->isEqual(nullptr));
}

TEST(VTSignalingServer, AMissingHostNameGoesToTheAssertionHandler)
{
    std::vector<std::string> failures;
    // The handler holds a reference to the local vector, so it has to be removed before this test
    // returns; a later assertion would otherwise write to a dead object.
    AssertionHandler::setHandler([&](const std::string&, const std::string&, std::int64_t,
                                     const std::string& description) { failures.push_back(description); });
    const auto fromInit = VTSignalingServer::init();
    // This factory and serverWithHostName differ in one letter's case but take different
    // arguments.
    const auto fromFactory = VTSignalingServer::serverWithHostname(std::nullopt, 0);
    const auto named = VTSignalingServer::serverWithHostname("h", 0);
    AssertionHandler::setHandler(nullptr);
    // init and the factory without a name report once each, and the server named h reports
    // nothing.
    EXPECT_EQ(failures, (std::vector<std::string>{"No host name specified.", "No host name specified."}));
    // Construction goes on once the handler has returned, so a missing name leaves a server with
    // an empty one.
    EXPECT_EQ(fromInit->hostName(), "");
    EXPECT_EQ(fromInit->transportTypeToPortMap(), std::nullopt);
    // A name alone gives a map with port 0 under transport 0, not a missing map, which is why the
    // description reads h:0.
    EXPECT_EQ(named->transportTypeToPortMap(), (Ports{{0, 0}}));
    EXPECT_EQ(named->description(), "h:0 failback: automatic");
}

}  // namespace
}  // namespace vantorkit
