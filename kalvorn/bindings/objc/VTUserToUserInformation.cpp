#include "kalvorn/VTUserToUserInformation.h"

#include <functional>
#include <typeinfo>

#include "api/UserToUserInformation.h"

std::shared_ptr<VTUserToUserInformation> VTUserToUserInformation::initWithUserToUserInformation(
    const std::shared_ptr<vantorkit::CUserToUserInformation>& information)
{
    if (!information) {
        return nullptr;
    }
    std::shared_ptr<VTUserToUserInformation> object(new VTUserToUserInformation());
    object->m_sUcid = information->m_sUCID;
    object->m_sOxar = information->m_sOXAR;
    object->m_sInVdnTime = information->m_sInVDNTime;
    object->m_sVdnName = information->m_sVDNName;
    object->m_sFullUserToUserInformation = information->m_sFullUserToUserInformation;
    object->m_sCollectedDigits = information->m_sCollectedDigits;
    object->m_bParsedSuccessfully = information->m_bParsedSuccessfully;
    return object;
}

bool VTUserToUserInformation::isEqual(const platform::foundation::NSObject* other) const
{
    if (other == nullptr || typeid(*other) != typeid(*this)) {
        return false;
    }
    const auto& information = static_cast<const VTUserToUserInformation&>(*other);
    return m_sUcid == information.m_sUcid && m_sOxar == information.m_sOxar &&
           m_sInVdnTime == information.m_sInVdnTime && m_sVdnName == information.m_sVdnName &&
           m_sFullUserToUserInformation == information.m_sFullUserToUserInformation &&
           m_sCollectedDigits == information.m_sCollectedDigits &&
           m_bParsedSuccessfully == information.m_bParsedSuccessfully;
}

std::size_t VTUserToUserInformation::hash() const
{
    const std::hash<std::string> text;
    return text(m_sUcid) ^ text(m_sFullUserToUserInformation) ^ static_cast<std::size_t>(m_bParsedSuccessfully);
}
