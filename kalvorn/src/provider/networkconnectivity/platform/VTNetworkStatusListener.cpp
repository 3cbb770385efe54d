/*
 * Compares the device's interface addresses and reachability status with the last recorded ones
 * and turns the difference into at most one report per check: lost, gained or addresses changed.
 * Reachability notifications go straight to setReachabilityStatus, while path updates reach it
 * only when the status is unchanged and a relevant address list differs. The factory has to run
 * first, because start and shutdown both dereference the reachability object it creates. m_Lock
 * serialises the comparisons and the reports; the recorded table has its own small mutex, so
 * address lookups need not wait for a report in progress.
 */
#include "provider/networkconnectivity/platform/VTNetworkStatusListener.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "base/Log.h"
#include "platform/network/InterfaceKind.h"
#include "platform/network/NetworkReachability.h"
#include "platform/network/PathMonitor.h"

namespace vantorkit {

namespace {

constexpr char kMonitorQueueLabel[] = "com.norvane.vantorkit.networkmonitor";
constexpr char kSetStatus[] = "VTNetworkStatusListener::setReachabilityStatus ";

std::string CurrentThreadDescription()
{
    // Linux limits a thread name to 16 bytes with its terminator, and the call fails on a smaller
    // buffer. The zeroed array leaves the name empty on failure.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    std::ostringstream text;
    text << "{number = " << syscall(SYS_gettid) << ", name = " << name << "}";
    return text.str();
}

// An interface wlan0 with addresses a and b gives "{ wlan0 = (a, b); }".
std::string Describe(const VTNetworkStatusListener::AddressTablePtr& table)
{
    if (!table) {
        return "(null)";
    }
    std::ostringstream text;
    text << "{";
    for (const auto& [name, addresses] : *table) {
        text << " " << name << " = (";
        for (std::size_t i = 0; i < addresses.size(); ++i) {
            text << (i == 0 ? "" : ", ") << addresses[i];
        }
        text << ");";
    }
    text << " }";
    return text.str();
}

bool IsLinkLocalOrLoopback(const in6_addr& address)
{
    // The mask keeps the top two bits of the second byte, which makes this the prefix fe80::/10: a
    // second byte of 0xbf gives 0x80 and matches, 0xc0 stays 0xc0 and does not.
    return (address.s6_addr[0] == 0xfe && (address.s6_addr[1] & 0xc0) == 0x80) || IN6_IS_ADDR_LOOPBACK(&address);
}

// Equal host text, port and transport.
bool SameAddress(const CTransportAddress& a, const CTransportAddress& b)
{
    return a.GetHost() == b.GetHost() && a.GetPort() == b.GetPort() && a.GetTransport() == b.GetTransport();
}

bool ByHost(const CTransportAddress& a, const CTransportAddress& b) { return a.GetHost() < b.GetHost(); }

// Takes copies, so sorting leaves the caller's lists alone. Order is ignored but repeats count:
// (a, b) equals (b, a), while (a, a) differs from (a). The four-iterator form of equal also
// returns false for lists of different length, and two empty lists are equal.
bool SameSortedLists(std::vector<CTransportAddress> fresh, std::vector<CTransportAddress> stored)
{
    std::sort(fresh.begin(), fresh.end(), ByHost);
    std::sort(stored.begin(), stored.end(), ByHost);
    return std::equal(fresh.begin(), fresh.end(), stored.begin(), stored.end(), SameAddress);
}

// An entry matches an address with the same host, and as an empty host or the
// any-address of the address's family.
bool EntryMatches(const CTransportAddress& entry, const CTransportAddress& address)
{
    const std::string& host = entry.GetHost();
    // The wildcards work on the entry's side only, and an address of any type but eIPv4 is tried
    // against "::".
    return host == address.GetHost() || host.empty() ||
           host == (address.GetNetworkType() == eIPv4 ? "0.0.0.0" : "::");
}

// Host text as written, port 0, TCP, the family the text shows.
void AppendAddresses(const std::vector<std::string>& texts, std::vector<CTransportAddress>& addresses)
{
    for (const std::string& text : texts) {
        // IPv6 text contains a colon and IPv4 text does not, so an IPv4-mapped address counts as
        // IPv6. With port and transport constant, comparisons between such lists come down to the
        // host text.
        addresses.emplace_back(text, 0, eTCP, text.find(':') == std::string::npos ? eIPv4 : eIPv6);
    }
}

bool AnyEntryMatches(const std::vector<CTransportAddress>& entries, const CTransportAddress& address)
{
    return std::any_of(entries.begin(), entries.end(),
                       [&address](const CTransportAddress& entry) { return EntryMatches(entry, address); });
}

}  // namespace

std::shared_ptr<VTNetworkStatusListener> VTNetworkStatusListener::initWithNetworkConnectivityHandler(
    const std::shared_ptr<INetworkConnectivityHandler>& handler)
{
    VT_LOG_DEBUG << "ThreadID in initWithNetworkConnectivityHandler = " << CurrentThreadDescription();
    if (!handler) {
        return nullptr;
    }
    // The constructor is private, so make_shared cannot be used. Ownership by a shared_ptr is
    // required all the same, since start relies on weak_from_this.
    std::shared_ptr<VTNetworkStatusListener> listener(new VTNetworkStatusListener());
    listener->_networkConnectivityHandler = handler;
    listener->_serverReachability = platform::network::CNetworkReachability::ForInternetConnection();
    return listener;
}

VTNetworkStatusListener::~VTNetworkStatusListener() { shutdown(); }

void VTNetworkStatusListener::start()
{
    // The callbacks hold the listener weakly because it owns the objects that call them; a strong
    // reference would keep it from being destroyed. Locking inside a callback keeps it alive until
    // that callback ends.
    const std::weak_ptr<VTNetworkStatusListener> weakSelf = weak_from_this();
    if (!_serverReachability->StartNotifier([weakSelf] {
            if (const std::shared_ptr<VTNetworkStatusListener> self = weakSelf.lock()) {
                self->reachabilityChanged();
            }
        })) {
        VT_LOG_ERROR << "VTNetworkStatusListener::start unable to watch the reachability of the network";
    }
    // Records the starting status and table without reporting them. This comes before the path
    // monitor starts, so that its first update is compared with real values instead of status 0
    // and a null table.
    m_nCurrentNetworkStatus = _serverReachability->CurrentStatus();
    setCurrentIPAddresses(IPAddresses());

    auto pathMonitor = std::make_unique<platform::network::CPathMonitor>(kMonitorQueueLabel);
    pathMonitor->SetUpdateHandler([weakSelf](platform::network::PathStatus status) {
        VT_LOG_DEBUG << "VTNetworkStatusListener::nw_path_status_t = " << static_cast<int>(status);
        if (const std::shared_ptr<VTNetworkStatusListener> self = weakSelf.lock()) {
            self->pathUpdated(status);
        }
    });
    if (!pathMonitor->Start()) {
        VT_LOG_ERROR << "VTNetworkStatusListener::start unable to watch the network path";
    }
    _networkPathMonitor = std::move(pathMonitor);
}

// The path status itself is ignored; an update only prompts a new look at reachability and
// addresses. Each check takes and releases m_Lock by itself, so setReachabilityStatus compares
// once more under the lock.
void VTNetworkStatusListener::pathUpdated(int)
{
    // A reachability change is reported by the reachability notification.
    if (hasReachabilityChanged()) {
        // Nothing is recorded here, so the reachability notification still finds the old status
        // and can tell lost from gained.
        return;
    }
    if (hasLocalAddressListChanged()) {
        setReachabilityStatus(_serverReachability->CurrentStatus());
    }
}

void VTNetworkStatusListener::shutdown()
{
    // The destructor calls this again after an explicit shutdown, hence the null test on the path
    // monitor below. The recorded status and table are kept.
    _serverReachability->StopNotifier();
    _bShouldMonitorCellularInterface = false;
    if (_networkPathMonitor) {
        _networkPathMonitor->Cancel();
        _networkPathMonitor.reset();
    }
}

void VTNetworkStatusListener::setNetworkConnectivityHandler(const std::shared_ptr<INetworkConnectivityHandler>& handler)
{
    // Waits for a report in progress, so the handler is not exchanged in the middle of one.
    CAutoSyncLock lock(m_Lock);
    _networkConnectivityHandler = handler;
}

void VTNetworkStatusListener::enableCellularNetworkInterfaceMonitor(bool enable)
{
    VT_LOG_DEBUG << "VTNetworkStatusListener::enableCellularNetworkInterfaceMonitor: ThreadID = "
                 << CurrentThreadDescription();
    // Read at the next address comparison; nothing is restarted and no check is made now.
    _bShouldMonitorCellularInterface = enable;
}

void VTNetworkStatusListener::notifyIfReachabilityChanged() { setReachabilityStatus(_serverReachability->CurrentStatus()); }

void VTNetworkStatusListener::reachabilityChanged()
{
    VT_LOG_DEBUG << "VTNetworkStatusListener::reachabilityChanged ";
    notifyIfReachabilityChanged();
}

// Null means either that getifaddrs failed or that no usable address was found; callers cannot
// tell these apart.
VTNetworkStatusListener::AddressTablePtr VTNetworkStatusListener::IPAddresses()
{
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0) {
        return nullptr;
    }
    auto table = std::make_shared<AddressTable>();
    // The list has one entry per address, not per interface, so a name can come up several times
    // and its texts are gathered under one key.
    for (const ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
        // An interface without an address has a null ifa_addr, which must be ruled out before the
        // family is read.
        if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0 || entry->ifa_addr == nullptr ||
            entry->ifa_name == nullptr) {
            continue;
        }
        const int family = entry->ifa_addr->sa_family;
        char text[INET6_ADDRSTRLEN] = {};
        if (family == AF_INET) {
            const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            if (inet_ntop(AF_INET, &address->sin_addr, text, INET_ADDRSTRLEN) == nullptr) {
                continue;
            }
        } else if (family == AF_INET6) {
            const auto* address = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            if (inet_ntop(AF_INET6, &address->sin6_addr, text, INET6_ADDRSTRLEN) == nullptr) {
                continue;
            }
            if (IsLinkLocalOrLoopback(address->sin6_addr)) {
                VT_LOG_DEBUG << "IPAddresses ignoring link local or loopback IPv6 address : " << text;
                continue;
            }
        } else {
            continue;
        }
        (*table)[entry->ifa_name].push_back(text);
    }
    freeifaddrs(interfaces);
    return table->empty() ? nullptr : std::move(table);
}

std::vector<CTransportAddress> VTNetworkStatusListener::IPAddresses(etNetworkConnectivityType type)
{
    // Reads the interfaces anew and leaves the recorded table as it is, unlike
    // getLocalAddressConnectivityType, which uses the recorded one.
    return filterIPAddresses(IPAddresses(), type);
}

std::vector<CTransportAddress> VTNetworkStatusListener::filterIPAddresses(
    const AddressTablePtr& table, etNetworkConnectivityType withNetworkConnectivityType)
{
    std::vector<CTransportAddress> addresses;
    if (!table) {
        return addresses;
    }
    for (const auto& [name, texts] : *table) {
        // Asking for eCONNECTIVITY_NONE selects the interfaces classified as neither Wi-Fi nor
        // cellular.
        if (convertToNetworkConnectivityType(name) == withNetworkConnectivityType) {
            AppendAddresses(texts, addresses);
        }
    }
    return addresses;
}

std::vector<CTransportAddress> VTNetworkStatusListener::addressList(const AddressTablePtr& table)
{
    std::vector<CTransportAddress> addresses;
    if (table) {
        for (const auto& [name, texts] : *table) {
            AppendAddresses(texts, addresses);
        }
    }
    return addresses;
}

etNetworkConnectivityType VTNetworkStatusListener::convertToNetworkConnectivityType(const std::string& interfaceName)
{
    switch (platform::network::ClassifyInterface(interfaceName)) {
    case platform::network::InterfaceKind::eWiFi:
        return eCONNECTIVITY_WIFI;
    case platform::network::InterfaceKind::eCellular:
        return eCONNECTIVITY_CELLULAR;
    case platform::network::InterfaceKind::eNone:
        break;
    }
    return eCONNECTIVITY_NONE;
}

bool VTNetworkStatusListener::hasReachabilityChanged()
{
    // Without the lock the stored status could be read while setReachabilityStatus is between its
    // comparison and its update.
    CAutoSyncLock lock(m_Lock);
    const bool changed = _serverReachability->CurrentStatus() != reachabilityStatus();
    VT_LOG_DEBUG << "VTNetworkStatusListener::hasReachabilityChanged = " << (changed ? "true" : "false");
    return changed;
}

// Compares only the interfaces that matter for the current status and records nothing. With no
// connectivity all four lists stay empty and the answer is false. On Wi-Fi, a cellular list going
// from empty to (c) counts as a change only while cellular watching is on.
bool VTNetworkStatusListener::hasLocalAddressListChanged()
{
    CAutoSyncLock lock(m_Lock);
    const int status = _serverReachability->CurrentStatus();
    // Read once, because the flag can change without m_Lock and both tests below must agree.
    const bool watchCellular = _bShouldMonitorCellularInterface;
    std::vector<CTransportAddress> fresh;
    std::vector<CTransportAddress> stored;
    std::vector<CTransportAddress> freshCellular;
    std::vector<CTransportAddress> storedCellular;
    if (status != eCONNECTIVITY_NONE) {
        const AddressTablePtr freshTable = IPAddresses();
        const AddressTablePtr storedTable = currentIPAddresses();
        // Any status other than none and cellular is treated as Wi-Fi.
        const etNetworkConnectivityType primary = status == eCONNECTIVITY_CELLULAR ? eCONNECTIVITY_CELLULAR
                                                                                    : eCONNECTIVITY_WIFI;
        fresh = filterIPAddresses(freshTable, primary);
        stored = filterIPAddresses(storedTable, primary);
        if (status == eCONNECTIVITY_WIFI && watchCellular) {
            freshCellular = filterIPAddresses(freshTable, eCONNECTIVITY_CELLULAR);
            storedCellular = filterIPAddresses(storedTable, eCONNECTIVITY_CELLULAR);
        }
    }
    if (watchCellular && !SameSortedLists(freshCellular, storedCellular)) {
        VT_LOG_DEBUG << "VTNetworkStatusListener::hasLocalAddressListChanged: true, cellular IP's changed";
        return true;
    }
    if (SameSortedLists(fresh, stored)) {
        VT_LOG_DEBUG << "VTNetworkStatusListener::hasLocalAddressListChanged: false ";
        return false;
    }
    VT_LOG_DEBUG << "VTNetworkStatusListener::hasLocalAddressListChanged: true ";
    return true;
}

void VTNetworkStatusListener::setReachabilityStatus(int status)
{
    CAutoSyncLock lock(m_Lock);
    VT_LOG_DEBUG << "VTNetworkStatusListener::setReachabilityStatus";
    const AddressTablePtr previousTable = currentIPAddresses();
    const AddressTablePtr currentTable = IPAddresses();
    // The table is recorded even when no report follows, so the next comparison starts from what
    // was seen now.
    setCurrentIPAddresses(currentTable);
    const int stored = reachabilityStatus();
    VT_LOG_DEBUG << kSetStatus << " previousIPAddresses = " << Describe(previousTable);
    VT_LOG_DEBUG << kSetStatus << " currentIPAddresses = " << Describe(currentTable);
    VT_LOG_DEBUG << kSetStatus << " previous reachability status = " << stored
                 << " , current reachability status = " << status;
    // A null table never counts as unchanged. This compares whole tables, including unclassified
    // interfaces and the order of addresses within an interface, so it is stricter than
    // hasLocalAddressListChanged.
    if (stored == status && previousTable && currentTable && *previousTable == *currentTable) {
        return;
    }
    const std::shared_ptr<INetworkConnectivityHandler> pNetworkConnectivityHandler =
        _networkConnectivityHandler.lock();
    if (!pNetworkConnectivityHandler) {
        // A path update that ran into the provider's destruction: nobody to tell.
        VT_LOG_DEBUG << kSetStatus << " no handler, report dropped";
        return;
    }
    const int previous = stored;
    // Stored only once a handler is known to exist, so a dropped report leaves the old status for
    // the next call. From 1 to 0 reports lost, 0 to 2 gained, 1 to 2 or 1 to 1 with another table
    // addresses changed; 0 to 0 reports nothing. The handler runs with m_Lock held, which suits
    // the provider because it only posts to its core thread.
    m_nCurrentNetworkStatus = status;
    if (status == eCONNECTIVITY_NONE && previous != eCONNECTIVITY_NONE) {
        VT_LOG_DEBUG << "VTNetworkStatusListener::HandleNetworkConnectivityLost";
        pNetworkConnectivityHandler->HandleNetworkConnectivityLost();
    } else if (status != eCONNECTIVITY_NONE && previous == eCONNECTIVITY_NONE) {
        VT_LOG_DEBUG << "VTNetworkStatusListener::HandleNetworkConnectivityGained";
        pNetworkConnectivityHandler->HandleNetworkConnectivityGained();
    } else if (status != eCONNECTIVITY_NONE) {
        VT_LOG_DEBUG << "VTNetworkStatusListener::HandleNetworkConnectivityAddressChanged";
        pNetworkConnectivityHandler->HandleNetworkConnectivityAddressChanged();
    }
}

etNetworkConnectivityType VTNetworkStatusListener::getLocalAddressConnectivityType(const CTransportAddress& address)
{
    // One snapshot serves all the lookups below, even if a new table is recorded meanwhile.
    const AddressTablePtr table = currentIPAddresses();
    if (AnyEntryMatches(filterIPAddresses(table, eCONNECTIVITY_WIFI), address)) {
        return eCONNECTIVITY_WIFI;
    }
    const std::vector<CTransportAddress> cellular = filterIPAddresses(table, eCONNECTIVITY_CELLULAR);
    if (AnyEntryMatches(cellular, address)) {
        return eCONNECTIVITY_CELLULAR;
    }
    // An address on an unclassified interface counts as Wi-Fi only when the table also holds a
    // cellular address; otherwise the result is eCONNECTIVITY_NONE.
    if (!cellular.empty() && AnyEntryMatches(filterIPAddresses(table, eCONNECTIVITY_NONE), address)) {
        return eCONNECTIVITY_WIFI;
    }
    return eCONNECTIVITY_NONE;
}

VTNetworkStatusListener::AddressTablePtr VTNetworkStatusListener::currentIPAddresses() const
{
    // The mutex covers only the copy of the pointer. Tables are const and replaced whole, so the
    // caller can read its copy without a lock.
    std::lock_guard<std::mutex> lock(m_TableMutex);
    return _currentIPAddresses;
}

void VTNetworkStatusListener::setCurrentIPAddresses(AddressTablePtr table)
{
    std::lock_guard<std::mutex> lock(m_TableMutex);
    _currentIPAddresses = std::move(table);
}

}  // namespace vantorkit
