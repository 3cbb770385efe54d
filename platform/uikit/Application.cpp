#include "platform/uikit/Application.h"

namespace platform::uikit {

CApplication& CApplication::Shared()
{
    // Never destroyed: its observers are removed until the process ends.
    static CApplication& application = *new CApplication();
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
