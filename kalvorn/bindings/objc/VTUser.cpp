#include "kalvorn/VTUser.h"

#include "api/User.h"

std::shared_ptr<VTUser> VTUser::initWithSharedPointer(const std::shared_ptr<vantorkit::IUser>& user,
                                                      void* nativeMediaEngine, bool)
{
    if (!user) {
        return nullptr;
    }
    std::shared_ptr<VTUser> wrapper(new VTUser());
    wrapper->m_pUser = user;
    wrapper->m_pNativeMediaEngine = nativeMediaEngine;
    return wrapper;
}

std::shared_ptr<VTUser> VTUser::init() { return initWithSharedPointer(nullptr, nullptr, false); }

std::string VTUser::userId() const { return m_pUser->GetUserId(); }

std::string VTUser::description() const { return NSObject::description() + " " + userId(); }
