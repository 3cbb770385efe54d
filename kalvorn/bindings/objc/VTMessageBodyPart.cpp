#include "kalvorn/VTMessageBodyPart.h"

#include "provider/interface/common/SIPMessageBodyPart.h"

std::shared_ptr<VTMessageBodyPart> VTMessageBodyPart::initWithNativeMessageBodyPart(
    const std::shared_ptr<vantorkit::CSIPMessageBodyPart>& part)
{
    if (!part) {
        return nullptr;
    }
    std::shared_ptr<VTMessageBodyPart> object(new VTMessageBodyPart());
    const std::uint8_t* body = part->GetBody();
    if (body != nullptr) {
        object->m_Data.assign(body, body + part->GetBodyLength());
    }
    object->m_sMimeType = part->GetMimeType();
    object->m_sDisposition = part->GetDisposition();
    object->m_sEncoding = part->GetTransferEncoding();
    return object;
}
