/*
 * Makes a host-side copy of the native user-to-user record and gives it value semantics.
 * Impl::initWithUserToUserInformation copies the fields once, after which the getters, isEqual and
 * hash read only that copy. isEqual and hash have to stay in step: equal objects must have equal
 * hashes.
 */
#include "bindings/objc/VTUserToUserInformationImpl.h"

#include <functional>
#include <typeinfo>

#include "api/UserToUserInformation.h"

VTUserToUserInformation::VTUserToUserInformation() : m_pImpl(std::make_unique<Impl>()) {}
VTUserToUserInformation::~VTUserToUserInformation() = default;

std::shared_ptr<VTUserToUserInformation> VTUserToUserInformation::Impl::initWithUserToUserInformation(
    const std::shared_ptr<vantorkit::CUserToUserInformation>& information)
{
    if (!information) {
        return nullptr;
    }
    std::shared_ptr<VTUserToUserInformation> object(new VTUserToUserInformation());
    Impl& impl = *object->m_pImpl;
    // Copied rather than referenced, so the object neither keeps the native record alive nor
    // follows later changes to it.
    impl.m_sUcid = information->m_sUCID;
    impl.m_sOxar = information->m_sOXAR;
    impl.m_sInVdnTime = information->m_sInVDNTime;
    impl.m_sVdnName = information->m_sVDNName;
    impl.m_sFullUserToUserInformation = information->m_sFullUserToUserInformation;
    impl.m_sCollectedDigits = information->m_sCollectedDigits;
    impl.m_bParsedSuccessfully = information->m_bParsedSuccessfully;
    return object;
}

bool VTUserToUserInformation::isEqual(const platform::foundation::NSObject* other) const
{
    // The null test comes first because typeid has to dereference the pointer. Requiring the exact
    // same class, not just a related one, is what makes the static_cast below valid.
    if (other == nullptr || typeid(*other) != typeid(*this)) {
        return false;
    }
    const auto& information = static_cast<const VTUserToUserInformation&>(*other);
    return m_pImpl->m_sUcid == information.m_pImpl->m_sUcid && m_pImpl->m_sOxar == information.m_pImpl->m_sOxar &&
           m_pImpl->m_sInVdnTime == information.m_pImpl->m_sInVdnTime &&
           m_pImpl->m_sVdnName == information.m_pImpl->m_sVdnName &&
           m_pImpl->m_sFullUserToUserInformation == information.m_pImpl->m_sFullUserToUserInformation &&
           m_pImpl->m_sCollectedDigits == information.m_pImpl->m_sCollectedDigits &&
           m_pImpl->m_bParsedSuccessfully == information.m_pImpl->m_bParsedSuccessfully;
}

// Uses three of the seven fields that isEqual compares. Equal objects therefore still hash alike,
// while two that differ only in, say, the VDN name share a hash and are told apart by isEqual.
// Equal texts cancel in the XOR, so with both empty the hash is just the flag, 0 or 1.
std::size_t VTUserToUserInformation::hash() const
{
    const std::hash<std::string> text;
    return text(m_pImpl->m_sUcid) ^ text(m_pImpl->m_sFullUserToUserInformation) ^
           static_cast<std::size_t>(m_pImpl->m_bParsedSuccessfully);
}

// The text getters return references into this object, valid only as long as it lives.
const std::string& VTUserToUserInformation::ucid() const { return m_pImpl->m_sUcid; }
const std::string& VTUserToUserInformation::oxar() const { return m_pImpl->m_sOxar; }
const std::string& VTUserToUserInformation::inVdnTime() const { return m_pImpl->m_sInVdnTime; }
const std::string& VTUserToUserInformation::vdnName() const { return m_pImpl->m_sVdnName; }
const std::string& VTUserToUserInformation::fullUserToUserInformation() const
{
    return m_pImpl->m_sFullUserToUserInformation;
}
const std::string& VTUserToUserInformation::collectedDigits() const { return m_pImpl->m_sCollectedDigits; }
bool VTUserToUserInformation::isParsedSuccessfully() const { return m_pImpl->m_bParsedSuccessfully; }
