#include "support/TestCertificates.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>

#include "support/ChildProcess.h"

namespace vantorkit::test {

CTestCertificates::CTestCertificates()
{
    std::string pattern = ::testing::TempDir() + "certs_XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) {
        m_Dir = pattern;
    }
}

CTestCertificates::~CTestCertificates()
{
    if (!m_Dir.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_Dir, ignored);
    }
}

bool CTestCertificates::MakeAuthority(const std::string& name)
{
    return RunProgram({kOpensslPath, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                       "-nodes", "-keyout", Path(name + ".key"), "-out", Path(name + ".pem"), "-days", "2", "-subj",
                       "/CN=" + name, "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                       "keyUsage=critical,keyCertSign,cRLSign"})
        .has_value();
}

bool CTestCertificates::MakeLeaf(const std::string& authority, const std::string& name, bool server)
{
    const std::string extensions = Path(name + ".ext");
    std::ofstream(extensions) << (server ? "subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n"
                                         : "extendedKeyUsage=clientAuth\n");
    return RunProgram({kOpensslPath, "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                       "-keyout", Path(name + ".key"), "-out", Path(name + ".csr"), "-subj", "/CN=" + name}) &&
           RunProgram({kOpensslPath, "x509", "-req", "-in", Path(name + ".csr"), "-CA", AuthorityFile(authority),
                       "-CAkey", Path(authority + ".key"), "-CAcreateserial", "-out", Path(name + ".pem"), "-days",
                       "2", "-extfile", extensions});
}

std::string ReadTextFile(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace vantorkit::test
