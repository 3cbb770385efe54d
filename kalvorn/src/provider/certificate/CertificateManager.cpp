/*
 * Gives managers without validation a fallback that answers with an internal error inside the call
 * itself, on the caller's thread; a null requester is skipped.
 */
#include "provider/certificate/CertificateManager.h"

namespace vantorkit {

void ICertificateManager::ValidateCertificates(const CCertificateValidationRequest& request)
{
    if (request.m_pRequester != nullptr) {
        request.m_pRequester->OnCertificateValidationResult(
            request, CCertificateValidationResult(eCERT_VALIDATION_ERR_INTERNAL_ERROR, 0,
                                                  "Certificate validation is not available."));
    }
}

}  // namespace vantorkit
