/*
 * Guards one VTNetworkStatusListener with an atomic started flag. The constructor builds the
 * listener from the handler, but the listener does not run until Start.
 * GetLocalAddressConnectivityType and SetNetworkConnectivityHandler go straight to the listener.
 * The other queries and requests look at the flag first and otherwise answer with an empty or
 * negative result, or do nothing.
 */
#include "provider/networkconnectivity/platform/VTNetworkStatusListenerWrapper.h"

#include "base/Assert.h"
#include "provider/networkconnectivity/platform/VTNetworkStatusListener.h"

namespace vantorkit::objc {

std::shared_ptr<VTNetworkStatusListenerWrapper> VTNetworkStatusListenerWrapper::Create(
    const std::shared_ptr<INetworkConnectivityHandler>& pNetworkConnectivityHandler)
{
    VT_ASSERT_MSG(pNetworkConnectivityHandler != NULL, "pNetworkConnectivityHandler cannot be NULL");
    return std::make_shared<VTNetworkStatusListenerWrapper>(pNetworkConnectivityHandler);
}

VTNetworkStatusListenerWrapper::VTNetworkStatusListenerWrapper(
    const std::shared_ptr<INetworkConnectivityHandler>& handler)
    : m_pImpl(VTNetworkStatusListener::initWithNetworkConnectivityHandler(handler))
{
    VT_ASSERT_MSG(m_pImpl != NULL, "m_pImpl cannot be NULL");
}

VTNetworkStatusListenerWrapper::~VTNetworkStatusListenerWrapper()
{
    // An earlier Shutdown has cleared the flag, so the listener is not shut down a second time
    // here.
    if (m_bStarted) {
        m_pImpl->shutdown();
    }
}

void VTNetworkStatusListenerWrapper::Start()
{
    // exchange returns the previous value, so of two Start calls at the same time only one reaches
    // the listener.
    if (!m_bStarted.exchange(true)) {
        m_pImpl->start();
    }
}

void VTNetworkStatusListenerWrapper::Shutdown()
{
    if (m_bStarted) {
        m_pImpl->shutdown();
        // The flag falls after the listener's shutdown has returned, so IsStarted still answers
        // true while it runs.
        m_bStarted = false;
    }
}

bool VTNetworkStatusListenerWrapper::HasNetworkConnectivity()
{
    return m_bStarted && m_pImpl->reachabilityStatus() != eCONNECTIVITY_NONE;
}

std::vector<CTransportAddress> VTNetworkStatusListenerWrapper::GetLocalNetworkAddresses()
{
    if (!m_bStarted) {
        return {};
    }
    return VTNetworkStatusListener::addressList(VTNetworkStatusListener::IPAddresses());
}

std::vector<CTransportAddress> VTNetworkStatusListenerWrapper::GetLocalNetworkAddresses(etNetworkConnectivityType type)
{
    return m_bStarted ? m_pImpl->IPAddresses(type) : std::vector<CTransportAddress>();
}

void VTNetworkStatusListenerWrapper::UpdateNetworkConnectivityStatus()
{
    if (m_bStarted) {
        m_pImpl->notifyIfReachabilityChanged();
    }
}

bool VTNetworkStatusListenerWrapper::HasCellularAddress()
{
    // Goes through the typed query, which gives an empty list, and so false here, when not
    // started.
    return !GetLocalNetworkAddresses(eCONNECTIVITY_CELLULAR).empty();
}

etNetworkConnectivityType VTNetworkStatusListenerWrapper::GetNetworkConnectivityType()
{
    if (!m_bStarted) {
        return eCONNECTIVITY_NONE;
    }
    switch (m_pImpl->reachabilityStatus()) {
    case eCONNECTIVITY_CELLULAR:
        return eCONNECTIVITY_CELLULAR;
    case eCONNECTIVITY_WIFI:
        return eCONNECTIVITY_WIFI;
    // A status that is neither cellular nor Wi-Fi is reported as no connectivity.
    default:
        return eCONNECTIVITY_NONE;
    }
}

etNetworkConnectivityType VTNetworkStatusListenerWrapper::GetLocalAddressConnectivityType(
    const CTransportAddress& address)
{
    return m_pImpl->getLocalAddressConnectivityType(CTransportAddress(address));
}

void VTNetworkStatusListenerWrapper::SetNetworkConnectivityHandler(
    const std::shared_ptr<INetworkConnectivityHandler>& handler)
{
    m_pImpl->setNetworkConnectivityHandler(handler);
}

void VTNetworkStatusListenerWrapper::EnableCellularNetworkInterfaceMonitor(etNetworkConnectivityType type)
{
    // Other types are ignored. A request made before Start is not remembered, so it has to be
    // repeated once started.
    if (type == eCONNECTIVITY_CELLULAR && m_bStarted) {
        m_pImpl->enableCellularNetworkInterfaceMonitor(true);
    }
}

}  // namespace vantorkit::objc
