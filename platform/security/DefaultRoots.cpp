#include "platform/security/DefaultRoots.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/security/Certificate.h"

namespace platform::security {

namespace {

// What decides the file's contents as far as the name and the file system tell.
struct FileIdentity {
    std::string path;
    bool present = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
};

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool SameFile(const FileIdentity& a, const FileIdentity& b)
{
    if (a.path != b.path || a.present != b.present) {
        return false;
    }
    return !a.present || (a.device == b.device && a.inode == b.inode && a.size == b.size &&
                          SameTime(a.modified, b.modified) && SameTime(a.changed, b.changed));
}

FileIdentity IdentityOf(const std::string& path, const struct stat* status)
{
    FileIdentity identity;
    identity.path = path;
    if (status != nullptr) {
        identity.present = true;
        identity.device = status->st_dev;
        identity.inode = status->st_ino;
        identity.size = status->st_size;
        identity.modified = status->st_mtim;
        identity.changed = status->st_ctim;
    }
    return identity;
}

FileIdentity Identify(const std::string& path)
{
    struct stat status {};
    return IdentityOf(path, ::stat(path.c_str(), &status) == 0 ? &status : nullptr);
}

// The file as OpenSSL names it: SSL_CERT_FILE, read the way OpenSSL reads it, or the built-in path.
std::string DefaultFilePath()
{
    const char* path = ::secure_getenv(X509_get_default_cert_file_env());
    return path != nullptr ? path : X509_get_default_cert_file();
}

// The certificates and CRLs of one version of the default file, in file order.
struct DefaultFile {
    DefaultFile() = default;
    DefaultFile(const DefaultFile&) = delete;
    DefaultFile& operator=(const DefaultFile&) = delete;
    ~DefaultFile()
    {
        for (X509* certificate : certificates) {
            X509_free(certificate);
        }
        for (X509_CRL* crl : crls) {
            X509_CRL_free(crl);
        }
    }

    FileIdentity identity;
    // False when reading failed for want of memory: such a result is not kept.
    bool complete = true;
    std::vector<X509*> certificates;
    std::vector<X509_CRL*> crls;
};

using DefaultFilePtr = std::shared_ptr<const DefaultFile>;

// As X509_load_cert_crl_file does: one unreadable entry and nothing of the file counts.
DefaultFilePtr Load(const std::string& path)
{
    auto file = std::make_shared<DefaultFile>();
    std::FILE* stream = std::fopen(path.c_str(), "r");
    struct stat status {};
    if (stream == nullptr || ::fstat(::fileno(stream), &status) != 0) {
        if (stream != nullptr) {
            std::fclose(stream);
        }
        file->identity = Identify(path);
        return file;
    }
    // The opened file's identity, so that it names what was read.
    file->identity = IdentityOf(path, &status);
    BIO* bio = BIO_new_fp(stream, BIO_CLOSE);
    if (bio == nullptr) {
        std::fclose(stream);
        file->complete = false;
        ERR_clear_error();
        return file;
    }
    char noPassphrase[] = "";
    STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio_ex(bio, nullptr, nullptr, noPassphrase, nullptr, nullptr);
    BIO_free(bio);
    for (int i = 0; infos != nullptr && i < sk_X509_INFO_num(infos); ++i) {
        const X509_INFO* info = sk_X509_INFO_value(infos, i);
        if (info->x509 != nullptr && X509_up_ref(info->x509) == 1) {
            PrepareForSharing(info->x509);
            file->certificates.push_back(info->x509);
        }
        if (info->crl != nullptr && X509_CRL_up_ref(info->crl) == 1) {
            file->crls.push_back(info->crl);
        }
    }
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
    ERR_clear_error();
    return file;
}

class DefaultFileCache {
public:
    static DefaultFileCache& Shared()
    {
        // Never destroyed: evaluations may still run while the process exits.
        static DefaultFileCache* const cache = new DefaultFileCache;
        return *cache;
    }

    DefaultFilePtr Current()
    {
        const std::string path = DefaultFilePath();
        const FileIdentity identity = Identify(path);
        if (DefaultFilePtr file = Kept(identity)) {
            return file;
        }
        // One reader at a time; the others take what it read.
        std::lock_guard<std::mutex> loading(m_LoadMutex);
        if (DefaultFilePtr file = Kept(identity)) {
            return file;
        }
        DefaultFilePtr file = Load(path);
        if (file->complete) {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_pFile = file;
        }
        return file;
    }

private:
    DefaultFilePtr Kept(const FileIdentity& identity)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_pFile && SameFile(m_pFile->identity, identity) ? m_pFile : nullptr;
    }

    std::mutex m_LoadMutex;
    std::mutex m_Mutex;
    DefaultFilePtr m_pFile;
};

void AddCRLs(X509_STORE* store, const DefaultFile& file)
{
    for (X509_CRL* crl : file.crls) {
        X509_STORE_add_crl(store, crl);
    }
}

}  // namespace

void AddDefaultRoots(X509_STORE* store)
{
    if (store == nullptr) {
        return;
    }
    const DefaultFilePtr file = DefaultFileCache::Shared().Current();
    for (X509* certificate : file->certificates) {
        X509_STORE_add_cert(store, certificate);
    }
    AddCRLs(store, *file);
    // The directories (and the store URI, the same places) the environment names now,
    // looked up at verification time.
    if (X509_LOOKUP* directory = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir())) {
        X509_LOOKUP_add_dir(directory, nullptr, X509_FILETYPE_DEFAULT);
    }
    if (X509_LOOKUP* uri = X509_STORE_add_lookup(store, X509_LOOKUP_store())) {
        X509_LOOKUP_add_store_ex(uri, nullptr, nullptr, nullptr);
    }
    ERR_clear_error();
}

void AddDefaultFileCRLs(X509_STORE* store)
{
    if (store == nullptr) {
        return;
    }
    AddCRLs(store, *DefaultFileCache::Shared().Current());
    ERR_clear_error();
}

}  // namespace platform::security
