// What the SCEP tests share: the library started as a client starts it (the
// legacy cipher provider, the SCEP object identifiers), the openssl command as
// an independent oracle, PEM and DER of OpenSSL objects, and an RSA certificate
// authority made at test time.
#pragma once

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "OutsidePrograms.h"
#include "base/SystemServices.h"
#include "provider/certificate/scep/PKCS7Utils.h"
#include "support/ChildProcess.h"
#include "support/ProgramRequirement.h"
#include "support/SCEPReplyBuilder.h"
#include "support/TestPKI.h"

namespace vantorkit::test::scep {

class CSCEPTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SdkStartup();
        RegisterObjectIdentifiers();
    }
    void TearDown() override { SdkShutdown(); }
};

// The openssl program's output, or nothing when it failed.
inline std::optional<std::string> Openssl(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), kit_test::FindProgram("openssl"));
    return RunProgram(arguments);
}

inline std::string RequestPem(X509_REQ* request)
{
    const BIOHandle bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509_REQ(bio.get(), request);
    const Bytes bytes = ReadAll(bio.get());
    return std::string(bytes.begin(), bytes.end());
}

inline std::string AsText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

inline Bytes DerOf(X509* certificate)
{
    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate, &der);
    Bytes bytes(der, der + (length > 0 ? length : 0));
    OPENSSL_free(der);
    return bytes;
}

// An RSA authority (key transport needs RSA) with the key usages a CA of the
// scep package has, or the ones given.
inline TestCertificatePtr RSAAuthority(const std::string& subject, int variant,
                                       const std::string& keyUsage = "keyUsage=critical,keyCertSign,cRLSign",
                                       const CTestCertificate* issuer = nullptr)
{
    CertificateSpec spec;
    spec.subject = subject;
    spec.key = {KeyKind::kRSA, 2048, variant};
    spec.extensions = {"basicConstraints=critical,CA:TRUE", keyUsage};
    if (issuer != nullptr) {
        spec.extensions = {"basicConstraints=critical,CA:FALSE", keyUsage};
    }
    return IssueCertificate(spec, issuer);
}

}  // namespace vantorkit::test::scep
