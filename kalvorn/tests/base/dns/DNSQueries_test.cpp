// The query operations of the resolver: against dnsmasq serving the records of
// data/records.conf, against the scripted server dns_peer.py for odd and malformed
// answers, and on answers written by the test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

#include "DNSWire.h"
#include "OutsidePrograms.h"
#include "base/SystemServices.h"
#include "base/dns/DNSResolver.h"
#include "support/DnsPeer.h"
#include "support/ProgramRequirement.h"
#include "support/PythonOracle.h"
#include "support/ScriptedPlatformDNS.h"
#include "support/TextLines.h"

namespace vantorkit {
namespace {

using test::CDNSAnswerWriter;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// "tls://192.0.2.11:5071 IPv4 tls1.example.test"
std::vector<std::string> Entries(const std::vector<CTransportAddress>& addresses)
{
    std::vector<std::string> entries;
    for (const CTransportAddress& address : addresses) {
        std::ostringstream text;
        text << address << ' ' << address.GetNetworkType() << ' ' << address.GetName();
        entries.push_back(text.str());
    }
    return entries;
}

// Gives a record as "target:port", for example "a.test:5081", in the order of the list. Priority
// and weight are not in the text, so the tests see them only through that order.
std::vector<std::string> Targets(const std::vector<CSRVRecord>& records)
{
    std::vector<std::string> targets;
    for (const CSRVRecord& record : records) {
        targets.push_back(record.m_sTarget + ":" + std::to_string(record.m_unPort));
    }
    return targets;
}

// googletest builds a new fixture for each test, so each test starts a dnsmasq of its own.
// Resolvers reach it on the port the peer reports, and the peer's log tells which questions
// arrived.
class AgainstDnsmasq : public ::testing::Test {
protected:
    void SetUp() override
    {
        KIT_REQUIRE_PROGRAM(test::CDnsPeer::kDnsmasq);
        ASSERT_TRUE(peer.StartDnsmasq(std::string(KIT_SOURCE_DIR) + "/kalvorn/tests/base/dns/data/records.conf"))
            << peer.Log();
    }

    // Call this only after SetUp() has started the server, because the port is read here. The
    // first argument is null: the query methods used in these tests return their lists directly,
    // so no loop has to deliver a report.
    std::shared_ptr<CDNSResolver> Resolver(bool allowTLS)
    {
        return std::make_shared<CDNSResolver>(nullptr, allowTLS, new test::CLoopbackPlatformDNS(peer.Port()));
    }
    // The SRV questions dnsmasq was asked, in order.
    std::vector<std::string> SRVQueries() const
    {
        std::vector<std::string> names;
        for (const std::string& line : test::Lines(peer.Log())) {
            const std::size_t query = line.find("query[SRV] ");
            if (query != std::string::npos) {
                const std::size_t name = query + 11;
                names.push_back(line.substr(name, line.find(' ', name) - name));
            }
        }
        return names;
    }

    test::CDnsPeer peer;
};

// NAPTR records name the SRV records, these name host and port, and the host gives the addresses.
// TLS has order 10 and TCP order 20, so the TLS server leads, on 5071 and not on the default 5061.
// The TCP host has two addresses and gives two entries, IPv4 first.
TEST_F(AgainstDnsmasq, ResolutionFollowsTheNAPTROrderToTheSRVTargets)
{
    const auto resolver = Resolver(true);
    const std::vector<CNAPTRRecord> naptr = resolver->QueryNAPTRRecords("example.test");
    // Has to end the test on any other count, since the next lines index the list.
    ASSERT_EQ(naptr.size(), 2u) << "the lower-case \"sip+d2t\" record is dropped";
    EXPECT_EQ(naptr[0], (CNAPTRRecord{"_sips._tcp.example.test", CNAPTRRecord::eTLS, 10, 10}));
    EXPECT_EQ(naptr[1], (CNAPTRRecord{"_sip._tcp.example.test", CNAPTRRecord::eTCP, 20, 10}));

    EXPECT_THAT(Entries(resolver->Do3263Resolution("example.test", eDNS_TRANSPORT_AUTO)),
                ElementsAre("tls://192.0.2.11:5071 IPv4 tls1.example.test",
                            "192.0.2.12:5070 IPv4 tcp1.example.test",
                            "[2001:db8::12]:5070 IPv6 tcp1.example.test"));
}

// With no SRV record to follow, the entries come from the addresses of the server name itself: for
// one address TLS on 5061, then TCP and UDP on 5060, and only then the next address. The SRV
// questions are checked as well, since they show which transports were looked for.
TEST_F(AgainstDnsmasq, WithoutSRVRecordsTheServerIsTriedOnTheDefaultPorts)
{
    struct Case {
        bool allowTLS;
        std::uint32_t transport;
        std::string server;
        std::vector<std::string> entries;
        std::vector<std::string> srvQueries;
    };
    // Without TLS both the _sips question and the 5061 entries are missing. A fixed TCP transport
    // leaves one question and one entry per address. The refused transport asks for _sips only,
    // yet lists the default ports of all three transports. A numeric server is still asked for as
    // an SRV name, and its single address gives three entries.
    const std::vector<Case> cases = {
        {true, eDNS_TRANSPORT_AUTO, "plain.test",
         {"tls://192.0.2.20:5061 IPv4 plain.test", "192.0.2.20:5060 IPv4 plain.test",
          "udp://192.0.2.20:5060 IPv4 plain.test", "tls://[2001:db8::20]:5061 IPv6 plain.test",
          "[2001:db8::20]:5060 IPv6 plain.test", "udp://[2001:db8::20]:5060 IPv6 plain.test"},
         {"_sips._tcp.plain.test", "_sip._tcp.plain.test", "_sip._udp.plain.test"}},
        {false, eDNS_TRANSPORT_AUTO, "plain.test",
         {"192.0.2.20:5060 IPv4 plain.test", "udp://192.0.2.20:5060 IPv4 plain.test",
          "[2001:db8::20]:5060 IPv6 plain.test", "udp://[2001:db8::20]:5060 IPv6 plain.test"},
         {"_sip._tcp.plain.test", "_sip._udp.plain.test"}},
        {true, eDNS_TRANSPORT_TCP, "plain.test",
         {"192.0.2.20:5060 IPv4 plain.test", "[2001:db8::20]:5060 IPv6 plain.test"},
         {"_sip._tcp.plain.test"}},
        {true, eDNS_TRANSPORT_REFUSED, "plain.test",
         {"tls://192.0.2.20:5061 IPv4 plain.test", "192.0.2.20:5060 IPv4 plain.test",
          "udp://192.0.2.20:5060 IPv4 plain.test", "tls://[2001:db8::20]:5061 IPv6 plain.test",
          "[2001:db8::20]:5060 IPv6 plain.test", "udp://[2001:db8::20]:5060 IPv6 plain.test"},
         {"_sips._tcp.plain.test"}},
        {true, eDNS_TRANSPORT_AUTO, "192.0.2.77",
         {"tls://192.0.2.77:5061 IPv4 192.0.2.77", "192.0.2.77:5060 IPv4 192.0.2.77",
          "udp://192.0.2.77:5060 IPv4 192.0.2.77"},
         {"_sips._tcp.192.0.2.77", "_sip._tcp.192.0.2.77", "_sip._udp.192.0.2.77"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server + " transport " + std::to_string(c.transport) + (c.allowTLS ? " TLS" : ""));
        // All cases share one dnsmasq, whose log keeps growing. The count taken before the
        // resolution marks where the questions of this case begin: if 3 were logged before, the
        // slice below starts at index 3.
        const std::size_t asked = SRVQueries().size();
        EXPECT_THAT(Entries(Resolver(c.allowTLS)->Do3263Resolution(c.server, c.transport)),
                    ::testing::ElementsAreArray(c.entries));
        const std::vector<std::string> queries = SRVQueries();
        EXPECT_THAT(std::vector<std::string>(queries.begin() + static_cast<std::ptrdiff_t>(asked), queries.end()),
                    ::testing::ElementsAreArray(c.srvQueries));
    }
}

// Covers the order between priorities, the "." target, and a server whose address comes from its
// SRV target.
TEST_F(AgainstDnsmasq, SRVRecordsComeByPriorityAndTheDotTargetMeansNone)
{
    const auto resolver = Resolver(true);
    const std::vector<std::string> prio = Targets(resolver->QuerySRVRecords("_sip._udp.prio.test"));
    // Guards the iterator range and the index used below, which need three records.
    ASSERT_EQ(prio.size(), 3u);
    // The two records of priority 10 may come in either order, so they are compared as a set; only
    // the place of priority 20 is fixed.
    EXPECT_EQ(std::set<std::string>(prio.begin(), prio.begin() + 2),
              (std::set<std::string>{"p10a.example.test:5010", "p10b.example.test:5011"}));
    EXPECT_EQ(prio[2], "p20.example.test:5020");

    EXPECT_THAT(resolver->QuerySRVRecords("_sip._udp.gone.test"), IsEmpty());
    // A "." target says that the service is not offered at this name (RFC 2782). The resolution
    // must then stay empty too, and not go on to the default port as it does for plain.test.
    EXPECT_THAT(resolver->Do3263Resolution("gone.test", eDNS_TRANSPORT_UDP), IsEmpty());
    // The host and port of the entry belong to the SRV target tcp2.example.test, not to the server
    // name that was asked for.
    EXPECT_THAT(Entries(resolver->Do3263Resolution("srvonly.test", eDNS_TRANSPORT_TCP)),
                ElementsAre("192.0.2.30:5090 IPv4 tcp2.example.test"));
}

// All three records have order 10, so only the preferences 10, 20 and 30 can decide their places.
TEST_F(AgainstDnsmasq, ThePreferenceOrdersRecordsOfOneOrder)
{
    EXPECT_THAT(Resolver(true)->QueryNAPTRRecords("tie.test"),
                ElementsAre(CNAPTRRecord{"_sips._tcp.tie.test", CNAPTRRecord::eTLS, 10, 10},
                            CNAPTRRecord{"_sip._tcp.tie.test", CNAPTRRecord::eTCP, 10, 20},
                            CNAPTRRecord{"_sip._udp.tie.test", CNAPTRRecord::eUDP, 10, 30}));
}

// A weight of 0 keeps its record, which comes first only on a draw of 0 (RFC 2782): beside a
// weight of 1, in about half the draws.
TEST_F(AgainstDnsmasq, AWeightOfZeroComesFirstOnADrawOfZero)
{
    SeedRandomOnce();
    // Set after SeedRandomOnce(), so that this fixed seed replaces an earlier one and the draws
    // from std::rand() repeat from run to run.
    std::srand(20240601);
    const auto resolver = Resolver(true);
    std::map<std::string, int> first;
    constexpr int kQueries = 64;
    for (int i = 0; i < kQueries; ++i) {
        const std::vector<std::string> targets = Targets(resolver->QuerySRVRecords("_sip._udp.zero.test"));
        ASSERT_EQ(targets.size(), 3u);
        EXPECT_EQ(targets[2], "z20.example.test:5032") << "a group of one weight-0 record";
        // The weights 0 and 1 add up to 1, so the draw is 0 or 1: 0 puts z0 first and 1 puts z1
        // first.
        ++first[targets[0]];
    }
    // About 32 of the 64 queries should start with each target; more than 16 is asked, which
    // leaves room for chance. A target that never came first counts as 0 through operator[] and
    // fails here.
    EXPECT_GT(first["z0.example.test:5030"], kQueries / 4);
    EXPECT_GT(first["z1.example.test:5031"], kQueries / 4);
}

// Answers dnsmasq does not give: odd records, and messages that break the format, which
// must give empty lists and never a read outside the answer.
class AgainstScriptedServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        KIT_REQUIRE_PROGRAM(test::kPythonPath);
        KIT_REQUIRE_PYTHON_MODULE("dnslib");
        ASSERT_TRUE(peer.StartScripted()) << peer.Log();
        // Made after the server has started, because the wrapper takes the server's port.
        resolver = std::make_shared<CDNSResolver>(nullptr, true, new test::CLoopbackPlatformDNS(peer.Port()));
    }

    // Declared before the resolver and so destroyed after it: the server outlives the object that
    // asks it.
    test::CDnsPeer peer;
    std::shared_ptr<CDNSResolver> resolver;
};

TEST_F(AgainstScriptedServer, OddButSoundAnswers)
{
    EXPECT_THAT(Targets(resolver->QuerySRVRecords("cname-first.test")), ElementsAre("a.test:5081", "b.test:5082"))
        << "the CNAME is skipped";
    EXPECT_THAT(resolver->QuerySRVRecords("dot-target.test"), IsEmpty());
    EXPECT_THAT(resolver->QueryNAPTRRecords("lower-case.test"),
                ElementsAre(CNAPTRRecord{"_sip._udp.lower-case.test", CNAPTRRecord::eUDP, 30, 10}));
    EXPECT_THAT(Targets(resolver->QuerySRVRecords("many-answers.test")), ElementsAre("a.test:5060"))
        << "reading stops at the end of the message";
}

// The names are split by the query that reads them, since SRV and NAPTR data are laid out
// differently. An empty list is the expected result for each of them, with no partial records.
TEST_F(AgainstScriptedServer, MalformedAnswersGiveNothing)
{
    for (const std::string name : {"truncated-srv.test", "srv-short-data.test", "srv-name-outside.test"}) {
        EXPECT_THAT(resolver->QuerySRVRecords(name), IsEmpty()) << name;
    }
    for (const std::string name : {"owner-outside.test", "naptr-string-over.test", "naptr-label-pointer.test",
                                   "naptr-no-end.test", "oversize.test"}) {
        EXPECT_THAT(resolver->QueryNAPTRRecords(name), IsEmpty()) << name;
    }
    // The full resolution must not turn a broken NAPTR answer into default-port entries either.
    EXPECT_THAT(resolver->Do3263Resolution("owner-outside.test", eDNS_TRANSPORT_AUTO), IsEmpty());
}

// Answers written by the test, through a wrapper that hands them over as the resolver
// library would.
class OnWrittenAnswers : public ::testing::Test {
protected:
    // The test keeps this pointer after passing it to the resolver, to put in answers and to read
    // back the questions. It must stay declared before the resolver, whose initializer uses it.
    test::CScriptedPlatformDNS* dns = new test::CScriptedPlatformDNS();
    std::shared_ptr<CDNSResolver> resolver = std::make_shared<CDNSResolver>(nullptr, true, dns);
};

TEST_F(OnWrittenAnswers, AnAnswerLongerThanTheBufferIsReadUpToIt)
{
    // 27 bytes of header and question, then records of 86 bytes (87 from the tenth on):
    // eleven end inside the buffer.
    CDNSAnswerWriter answer("long.test", CDNSAnswerWriter::kSRV);
    // The header will announce 14 answers, more than the buffer holds, so the reader cannot go by
    // that count alone. Indexes 10 to 13 have two digits, which makes their records one byte
    // longer.
    for (int i = 0; i < 14; ++i) {
        answer.SRV(10, 0, static_cast<std::uint16_t>(6000 + i), std::string(60, 'h') + std::to_string(i) + ".test");
    }
    // Checks the arithmetic before the result depends on it. Eleven records end at 27 + 10 * 86 +
    // 87 = 974 bytes and the twelfth would end at 1061, so the expected 11 holds for a buffer of
    // 974 to 1060 bytes.
    ASSERT_EQ(answer.bytes.size(), 27u + 10 * 86 + 4 * 87);
    dns->messages["long.test"] = answer.bytes;
    EXPECT_EQ(resolver->QuerySRVRecords("long.test").size(), 11u);
}

TEST_F(OnWrittenAnswers, WeightedOrderFollowsTheWeights)
{
    SeedRandomOnce();
    std::srand(20240601);
    constexpr int kDraws = 3000;

    // First places over many draws: after the weights (0..total drawn, so +1 for the first).
    CDNSAnswerWriter weighted("weighted.test", CDNSAnswerWriter::kSRV);
    // The record of priority 20 has the largest weight, 100, to show that weights count only among
    // records of one priority.
    weighted.SRV(10, 60, 1, "w60.test").SRV(10, 10, 1, "w10.test").SRV(10, 30, 1, "w30.test").SRV(20, 100, 1,
                                                                                                   "later.test");
    dns->messages["weighted.test"] = weighted.bytes;
    std::map<std::string, int> first;
    for (int i = 0; i < kDraws; ++i) {
        const std::vector<CSRVRecord> records = resolver->QuerySRVRecords("weighted.test");
        // Comes before front() and back(), which must not be called on an empty list.
        ASSERT_EQ(records.size(), 4u);
        ASSERT_EQ(records.back().m_sTarget, "later.test") << "a higher priority comes later";
        ++first[records.front().m_sTarget];
    }
    // The weights 10, 30 and 60 add up to 100, so a draw has 101 values, 0 to 100. The expected 11
    // for w10 means that it stands first in the running sum, although it was written second: 0 to
    // 10 choose w10, and 30 and 60 values are left for the others.
    EXPECT_NEAR(first["w10.test"] / double(kDraws), 11.0 / 101, 0.03);
    EXPECT_NEAR(first["w30.test"] / double(kDraws), 30.0 / 101, 0.03);
    EXPECT_NEAR(first["w60.test"] / double(kDraws), 60.0 / 101, 0.03);

    // Equal weights: every order of three comes about as often (RFC 2782 draws each place
    // among the records left).
    CDNSAnswerWriter equal("equal.test", CDNSAnswerWriter::kSRV);
    // One-letter targets let the order of a whole answer be written as a short key such as "bac".
    equal.SRV(10, 10, 1, "a").SRV(10, 10, 1, "b").SRV(10, 10, 1, "c");
    dns->messages["equal.test"] = equal.bytes;
    std::map<std::string, int> orders;
    for (int i = 0; i < kDraws; ++i) {
        std::string order;
        for (const CSRVRecord& record : resolver->QuerySRVRecords("equal.test")) {
            order += record.m_sTarget;
        }
        ++orders[order];
    }
    // Three records have 3 * 2 * 1 = 6 orders. An order that never came would be missing from the
    // map, and the loop below could not notice it.
    ASSERT_EQ(orders.size(), 6u);
    for (const auto& [order, count] : orders) {
        // The extra value for the first record skews the orders a little: with draws of 0 to 30
        // and then 0 to 20 the likeliest has 11/31 * 11/21, about 0.186, and the rarest 10/31 *
        // 10/21, about 0.154. The margin of 0.04 around 0.167 covers this and the chance of 3000
        // draws.
        EXPECT_NEAR(count / double(kDraws), 1.0 / 6, 0.04) << order;
    }
}

TEST_F(OnWrittenAnswers, OtherRecordsAreSkippedAndFailuresGiveNothing)
{
    // Only two of the five records are usable. They are written with order 20 before order 10, so
    // the result also shows the sorting.
    CDNSAnswerWriter answer("mixed.test", CDNSAnswerWriter::kNAPTR);
    answer.Record(CDNSAnswerWriter::kCNAME, CDNSAnswerWriter::WireName("alias.test"))
        .NAPTR(20, 5, "SIP+D2U", "_sip._udp.mixed.test")
        .NAPTR(10, 5, "SIP+D2X", "_sip._x.mixed.test")
        .NAPTR(10, 7, "SIPS+D2T", "_sips._tcp.mixed.test")
        .NAPTR(10, 6, "SIP+D2T", "");
    dns->messages["mixed.test"] = answer.bytes;
    // Order decides before preference: 10 with preference 7 precedes 20 with preference 5.
    EXPECT_THAT(resolver->QueryNAPTRRecords("mixed.test"),
                ElementsAre(CNAPTRRecord{"_sips._tcp.mixed.test", CNAPTRRecord::eTLS, 10, 7},
                            CNAPTRRecord{"_sip._udp.mixed.test", CNAPTRRecord::eUDP, 20, 5}))
        << "an unknown service and an empty replacement are dropped";

    // No message is set for this name, so the query itself fails.
    EXPECT_THAT(resolver->QueryNAPTRRecords("missing.test"), IsEmpty());
    EXPECT_THAT(resolver->QueryNAPTRRecords(""), IsEmpty());
    // Three bytes are less than the 12 of a DNS header, so not even the record counts can be read.
    dns->messages["short.test"] = {0x00, 0x01, 0x81};
    EXPECT_THAT(resolver->QuerySRVRecords("short.test"), IsEmpty());
    // The empty name is not in the list: it was turned away before the wrapper was asked.
    EXPECT_THAT(dns->Queries(), ElementsAre("mixed.test", "missing.test", "short.test"));
}

}  // namespace
}  // namespace vantorkit
