#include "platform/uikit/Application.h"

namespace platform::uikit {

CApplication& CApplication::Shared()
{
    static CApplication application;
    return application;
}

void CApplication::EnterBackground()
{
    m_bInBackground = true;
    m_Observers.Post(ApplicationNotification::eDidEnterBackground);
}

void CApplication::EnterForeground()
{
    m_bInBackground = false;
    m_Observers.Post(ApplicationNotification::eWillEnterForeground);
    m_Observers.Post(ApplicationNotification::eDidBecomeActive);
}

}  // namespace platform::uikit
