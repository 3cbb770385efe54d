// Certificates made at test time with the openssl program: a CA, and leaves it
// signs for 127.0.0.1 (server) or for a client, each as PEM files in a
// temporary directory that goes with the object.
#pragma once

#include <filesystem>
#include <string>

namespace vantorkit::test {

constexpr char kOpensslPath[] = "/usr/bin/openssl";

class CTestCertificates {
public:
    struct Leaf {
        std::string certificate;  // PEM file paths
        std::string key;
    };

    CTestCertificates();
    ~CTestCertificates();
    CTestCertificates(const CTestCertificates&) = delete;
    CTestCertificates& operator=(const CTestCertificates&) = delete;

    // Makes a self-signed CA named name; false when openssl failed.
    bool MakeAuthority(const std::string& name);
    // A leaf signed by the CA: for a server at 127.0.0.1 (and localhost), or a client.
    bool MakeLeaf(const std::string& authority, const std::string& name, bool server);

    std::string AuthorityFile(const std::string& name) const { return Path(name + ".pem"); }
    Leaf LeafFiles(const std::string& name) const { return {Path(name + ".pem"), Path(name + ".key")}; }
    std::string Directory() const { return m_Dir.string(); }

private:
    std::string Path(const std::string& file) const { return (m_Dir / file).string(); }

    std::filesystem::path m_Dir;
};

// The whole text of a file; empty when it cannot be read.
std::string ReadTextFile(const std::string& path);

}  // namespace vantorkit::test
