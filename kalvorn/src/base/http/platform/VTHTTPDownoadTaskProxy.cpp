/*
 * Builds the record of one platform task and passes the platform task, response, error and
 * redirections between threads as copies or moves under one lock, while the byte position is a
 * lone atomic.
 */
#include "base/http/platform/VTHTTPDownoadTaskProxy.h"

#include "base/ICoreFacilities.h"
#include "base/http/platform/CoreFoundationHttpSession.h"

namespace vantorkit {

VTHTTPDownoadTaskProxy::VTHTTPDownoadTaskProxy(const CHTTPRequest& request, std::shared_ptr<const void> owner)
    : m_pOutputStream(request.m_pOutputStream),
      m_pProxyInfo(request.m_pProxyInfo),
      m_bMadeOutputStream(!request.m_pOutputStream),
      m_pHandlerOwner(std::move(owner))
{
    // The owner was moved into the member, so the member is compared. Equal addresses mean the
    // request lives as long as m_pHandlerOwner; with another owner, or none, m_OwnRequest keeps a
    // copy.
    if (m_pHandlerOwner.get() == &request) {
        m_pRequest = &request;
    } else {
        m_pRequest = &m_OwnRequest.emplace(request);
    }
    if (!m_pOutputStream) {
        m_pOutputStream = std::make_shared<CMemoryIOStream>();
    }
    if (!m_pProxyInfo) {
        m_pProxyInfo = std::make_shared<CProxyInfo>();
    }
}

void VTHTTPDownoadTaskProxy::setSession(const std::shared_ptr<CCoreFoundationHttpSession>& session)
{
    m_pSession = session;
    m_pCore = session ? session->GetCoreFacilities() : nullptr;
    m_pCookieStore = session ? session->GetCookieStore() : nullptr;
}

bool VTHTTPDownoadTaskProxy::addPosition(std::uint64_t count, std::uint64_t step)
{
    // fetch_add returns the total before this call, so concurrent calls each judge their own span.
    // With a step of 100, 90 plus 20 goes from 0 to 1 and gives true; 110 plus 20 stays at 1 and
    // gives false. The step must not be 0.
    const std::uint64_t before = m_ulPosition.fetch_add(count);
    return before / step != (before + count) / step;
}

platform::urlsession::UrlTaskPtr VTHTTPDownoadTaskProxy::coreTask() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_pCoreTask;
}

void VTHTTPDownoadTaskProxy::setCoreTask(platform::urlsession::UrlTaskPtr task)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_pCoreTask = std::move(task);
}

std::shared_ptr<const platform::urlsession::CHttpUrlResponse> VTHTTPDownoadTaskProxy::response() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_pResponse;
}

void VTHTTPDownoadTaskProxy::setResponse(std::shared_ptr<const platform::urlsession::CHttpUrlResponse> response)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_pResponse = std::move(response);
}

VTHTTPDownoadTaskProxy::CEnding VTHTTPDownoadTaskProxy::takeEnding()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // The response is shared and stays readable, but the history is moved out, so this fits only
    // the final ending.
    return {m_pResponse, std::move(m_RedirectionHistory)};
}

void VTHTTPDownoadTaskProxy::addRedirectionHistoryItem(std::uint16_t status, const std::string& url)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_RedirectionHistory.emplace_back(status, url);
}

CChannelError VTHTTPDownoadTaskProxy::cppError() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Error;
}

void VTHTTPDownoadTaskProxy::setCppError(const CChannelError& error)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Error = error;
}

}  // namespace vantorkit
