/*
 * Copies a native SIP body part into an object the host can read. Everything is taken over in
 * initWithNativeMessageBodyPart, and the getters then return references into the Impl, valid as
 * long as the object lives.
 */
#include "bindings/objc/VTMessageBodyPartImpl.h"

#include "provider/interface/common/SIPMessageBodyPart.h"

VTMessageBodyPart::VTMessageBodyPart() : m_pImpl(std::make_unique<Impl>()) {}
VTMessageBodyPart::~VTMessageBodyPart() = default;

std::shared_ptr<VTMessageBodyPart> VTMessageBodyPart::Impl::initWithNativeMessageBodyPart(
    const std::shared_ptr<vantorkit::CSIPMessageBodyPart>& part)
{
    if (!part) {
        return nullptr;
    }
    std::shared_ptr<VTMessageBodyPart> object(new VTMessageBodyPart());
    Impl& impl = *object->m_pImpl;
    const std::uint8_t* body = part->GetBody();
    // A part without a body leaves the data empty; the pointer is tested first because the range
    // below may only be built from a real buffer.
    if (body != nullptr) {
        // The bytes are copied, so the data does not depend on the native part's buffer
        // afterwards.
        impl.m_Data.assign(body, body + part->GetBodyLength());
    }
    impl.m_sMimeType = part->GetMimeType();
    impl.m_sDisposition = part->GetDisposition();
    impl.m_sEncoding = part->GetTransferEncoding();
    return object;
}

const std::vector<std::uint8_t>& VTMessageBodyPart::data() const { return m_pImpl->m_Data; }
const std::string& VTMessageBodyPart::mimeType() const { return m_pImpl->m_sMimeType; }
const std::string& VTMessageBodyPart::disposition() const { return m_pImpl->m_sDisposition; }
const std::string& VTMessageBodyPart::encoding() const { return m_pImpl->m_sEncoding; }
const std::optional<std::vector<std::shared_ptr<VTMessageBodyPart>>>& VTMessageBodyPart::nestedParts() const
{
    return m_pImpl->m_NestedParts;
}
