#include "base/http/platform/CoreFoundationHttpSession.h"

#include "api/ICoreFacilities.h"
#include "base/http/ChannelError.h"

namespace vantorkit {

bool CCoreFoundationHttpTask::Cancel() { return true; }

CCoreFoundationHttpSession::CCoreFoundationHttpSession(const std::shared_ptr<ICoreFacilities>& coreFacilities)
    : CHTTPSession(coreFacilities)
{
}

CCoreFoundationHttpSession::~CCoreFoundationHttpSession() = default;

std::shared_ptr<CHTTPTask> CCoreFoundationHttpSession::PlatformSpecSend(const CHTTPRequest&,
                                                                        ResponseHandler, ErrorHandler onError,
                                                                        ProgressHandler, bool)
{
    // No URL session: the request fails as on a suspended session.
    if (onError) {
        GetCoreFacilities()->PostEventLoopMethod([onError = std::move(onError)] {
            onError(CChannelError("CHttpSession is Susspended!", CChannelError::eCHANNEL_DISCONNECTED));
        });
    }
    return std::make_shared<CCoreFoundationHttpTask>();
}

void CCoreFoundationHttpSession::Suspend() {}

void CCoreFoundationHttpSession::Resume() {}

}  // namespace vantorkit
