#include "base/http/HttpSendData.h"

#include <string_view>
#include <utility>

#include "base/Assert.h"
#include "base/Log.h"
#include "base/http/ChannelError.h"

namespace vantorkit {
namespace {
constexpr char kSendDataClass[] = "CHTTPSendData";
constexpr char kMediatorClass[] = "CHTTPTaskMediator";

// Headers that belong to one origin and must not follow a redirection to another.
constexpr const char* kOriginBoundHeaders[] = {kHTTPHeaderAuthorization, "Cookie"};

bool SameOrigin(const CEndpointInfo& from, const CEndpointInfo& to)
{
    return from.GetScheme() == to.GetScheme() && from.GetPort() == to.GetPort() &&
           CHTTPMessage::CaseInsensitiveEqual()(from.GetHost(), to.GetHost());
}
}  // namespace

bool CHTTPTaskMediator::Cancel()
{
    if (IsLogLevelEnabled(eLOG_DEBUG)) {
        const auto sendData = m_wSendData.lock();
        VT_LOG_DEBUG << VT_THIS_PREFIX(kMediatorClass, "Cancel") << "requestURL="
                     << (sendData ? sendData->Request() : GetRequest()).m_EndpointInfo.GetURL()
                     << " m_pCurrentHttpTask=" << static_cast<const void*>(m_pCurrentHttpTask.get());
    }
    if (!m_pCurrentHttpTask) {
        return false;
    }
    // Cleared first: a wait task's cancel ends the request and may look at it.
    const std::shared_ptr<CHTTPTask> current = std::move(m_pCurrentHttpTask);
    m_pCurrentHttpTask.reset();
    return current->Cancel();
}

bool CHTTPWaitForCredentialsTask::Cancel()
{
    if (m_Cancel) {
        std::function<void()> cancel = std::move(m_Cancel);
        m_Cancel = nullptr;
        cancel();
    }
    return true;
}

CHTTPSendData::CHTTPSendData(CHTTPRequest&& request, CHTTPSession::ResponseHandler&& onResponse,
                             CHTTPSession::ErrorHandler&& onError, CHTTPSession::ProgressHandler&& onProgress,
                             std::shared_ptr<CPowerManagement> powerManagement)
    : m_Request(std::move(request)),
      m_cbResponseHandler(std::move(onResponse)),
      m_cbErrorHandler(std::move(onError)),
      m_cbProgressHandler(std::move(onProgress)),
      m_pPowerManagement(std::move(powerManagement))
{
    VT_ASSERT_MSG(m_pPowerManagement != nullptr, "PowerManagement component is required for CHTTPSendData");
    VT_ASSERT(m_cbResponseHandler != nullptr);
    SetServerTarget();
}

CHTTPSendData::~CHTTPSendData() { CleanPowerManagementHandles(); }

void CHTTPSendData::SetServerTarget()
{
    m_ServerCredentialData.m_sHost = m_Request.m_EndpointInfo.GetHost();
    m_ServerCredentialData.m_sKey = m_Request.m_EndpointInfo.GetHostAndPort(true);
}

void CHTTPSendData::CleanPowerManagementHandles()
{
    VT_LOG_DEBUG << VT_THIS_PREFIX(kSendDataClass, "CleanPowerManagementHandles")
                 << "m_unPowerRequirementID=" << m_unPowerRequirementID << " m_unBackgroundTaskLockID="
                 << (m_pBackgroundTask ? m_pBackgroundTask->Task() : kInvalidBackgroundTaskId);
    if (m_unPowerRequirementID != kInvalidPowerRequirementId) {
        m_pPowerManagement->RemoveNetworkPowerRequirement(m_unPowerRequirementID);
        m_unPowerRequirementID = kInvalidPowerRequirementId;
    }
    ReleaseBackgroundTask();
}

void CHTTPSendData::HoldBackgroundTask(std::shared_ptr<CHTTPBackgroundTaskShare> share)
{
    ReleaseBackgroundTask();
    share->Hold(m_Request.m_EndpointInfo.GetURL());
    m_pBackgroundTask = std::move(share);
}

void CHTTPSendData::ReleaseBackgroundTask()
{
    if (const auto share = std::move(m_pBackgroundTask)) {
        share->Release();
    }
}

CHTTPBackgroundTaskShare::CHTTPBackgroundTaskShare(std::shared_ptr<CPowerManagement> powerManagement)
    : m_pPowerManagement(std::move(powerManagement))
{
}

CHTTPBackgroundTaskShare::~CHTTPBackgroundTaskShare()
{
    if (m_Task != kInvalidBackgroundTaskId) {
        m_pPowerManagement->EndBackgroundTask(m_Task);
    }
}

void CHTTPBackgroundTaskShare::Hold(const std::string& url)
{
    const std::lock_guard<std::mutex> lock(m_Mutex);
    ++m_nHolders;
    if (m_Task != kInvalidBackgroundTaskId && m_pPowerManagement->IsBackgroundTaskRunning(m_Task)) {
        return;
    }
    // Built in one allocation.
    constexpr std::string_view kTaskPrefix = "CHTTPSession::Send: ";
    std::string name;
    name.reserve(kTaskPrefix.size() + url.size());
    name.append(kTaskPrefix).append(url);
    m_Task = m_pPowerManagement->StartBackgroundTask(name);
}

void CHTTPBackgroundTaskShare::Release()
{
    const std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_nHolders == 0 || --m_nHolders != 0 || m_Task == kInvalidBackgroundTaskId) {
        return;
    }
    m_pPowerManagement->EndBackgroundTask(m_Task);
    m_Task = kInvalidBackgroundTaskId;
}

BackgroundTaskId CHTTPBackgroundTaskShare::Task()
{
    const std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Task;
}

void CHTTPSendData::UpdateTask(const std::shared_ptr<CHTTPTask>& task)
{
    VT_LOG_DEBUG << VT_THIS_PREFIX(kSendDataClass, "UpdateTask") << static_cast<const void*>(task.get());
    m_pTaskMediator->SetCurrentTask(task);
}

void CHTTPSendData::ClearTask()
{
    VT_LOG_DEBUG << VT_THIS_PREFIX(kSendDataClass, "ClearTask");
    m_pTaskMediator->SetCurrentTask(nullptr);
}

CHTTPCredentialData& CHTTPSendData::GetCredentialData()
{
    switch (m_nAuthenticationTarget) {
    case 0:
        return m_ServerCredentialData;
    case 1:
        return ProxyCredentialData();
    default:
        VT_FATAL("Unhandled switch case");
    }
}

CHTTPCredentialData& CHTTPSendData::ProxyCredentialData()
{
    if (!m_pProxyCredentialData) {
        m_pProxyCredentialData = std::make_unique<CHTTPCredentialData>();
    }
    return *m_pProxyCredentialData;
}

void CHTTPSendData::ApplyRedirections(const HTTPRedirectionList& redirections)
{
    m_Redirections.insert(m_Redirections.end(), redirections.begin(), redirections.end());
    if (redirections.empty()) {
        return;
    }
    const CEndpointInfo target(redirections.back().second);
    if (!SameOrigin(m_Request.m_EndpointInfo, target)) {
        for (const char* name : kOriginBoundHeaders) {
            m_Request.m_Headers.erase(name);
        }
        m_bAuthorizedByAccessToken = false;
    }
    m_Request.m_EndpointInfo = target;
}

void CHTTPSendData::ResetServerCredentialData()
{
    m_ServerCredentialData = CHTTPCredentialData();
    SetServerTarget();
}

void CHTTPSendData::DeliverResponse(const CHTTPResponse& response, bool withRedirections)
{
    // A copy only when the request's redirections differ from the answer's own.
    if (!withRedirections || response.m_Redirections == m_Redirections) {
        m_cbResponseHandler(response);
        return;
    }
    CHTTPResponse delivered(response);
    delivered.m_Redirections = m_Redirections;
    m_cbResponseHandler(delivered);
}

bool CHTTPSendData::DeliverError(const CChannelError& error)
{
    if (!m_cbErrorHandler) {
        return false;
    }
    m_cbErrorHandler(error);
    return true;
}

std::ostream& operator<<(std::ostream& os, const CHTTPSendData& sendData)
{
    return os << "CHTTPSendData[" << static_cast<const void*>(&sendData) << "] " << sendData.Request();
}

}  // namespace vantorkit
