// Two RSA identities made for the fuzz targets only, of 1024 bits so that signing, sealing and
// opening stay cheap: a CA ("Fuzz Fixture CA", self-signed) and a requester ("fuzz requester")
// whose certificate the CA issued; both valid until 2126.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdlib>

namespace fuzzfixture {

inline constexpr char kCACertificate[] =
    "-----BEGIN CERTIFICATE-----\n"
    "MIICIjCCAYugAwIBAgIUHbtr4YB5vCoLlbZG3xJeEUrIWNYwDQYJKoZIhvcNAQEL\n"
    "BQAwGjEYMBYGA1UEAwwPRnV6eiBGaXh0dXJlIENBMCAXDTI2MTIxNzAzMDg1NVoY\n"
    "DzIxMjYxMTIzMDMwODU1WjAaMRgwFgYDVQQDDA9GdXp6IEZpeHR1cmUgQ0EwgZ8w\n"
    "DQYJKoZIhvcNAQEBBQADgY0AMIGJAoGBAK+yTt4GzzRNkC2pIDoEKEsmkqu9AcBu\n"
    "7gR1DumGvEqVM3+8Lc36i+ldtFYjQCK4uKg/qMTtLXgsnrjNgZWrWoI8zbSwhC1g\n"
    "z3K0p45k19fpbAMzm/nf7m0GrFfdC2L6qmBvHXW5FqkWgxAT6qG+Y/hzUrxsSVkP\n"
    "mxPrUlHcfhhLAgMBAAGjYzBhMB0GA1UdDgQWBBTOlJzB3Fti6Vi4kzGL2v2dzIDG\n"
    "VTAfBgNVHSMEGDAWgBTOlJzB3Fti6Vi4kzGL2v2dzIDGVTAPBgNVHRMBAf8EBTAD\n"
    "AQH/MA4GA1UdDwEB/wQEAwIBhjANBgkqhkiG9w0BAQsFAAOBgQBcI4IUwnQJpNys\n"
    "/RzKUoctRDqn1PkpEFylD67dYeIjR0HEhyx5YCViHOQvOYSiYYnu2trhQAxDLqL9\n"
    "6qTjyr8vQ2Ka4MvW9xEZxX04Fz9UVcB0ECai6kHucwcFIo+9u++NY+hHlui/6A2r\n"
    "5G/Tr8h8G6P0zCEr2wbGorLMFB1hJQ==\n"
    "-----END CERTIFICATE-----\n";
inline constexpr char kCAKey[] =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIICdgIBADANBgkqhkiG9w0BAQEFAASCAmAwggJcAgEAAoGBAK+yTt4GzzRNkC2p\n"
    "IDoEKEsmkqu9AcBu7gR1DumGvEqVM3+8Lc36i+ldtFYjQCK4uKg/qMTtLXgsnrjN\n"
    "gZWrWoI8zbSwhC1gz3K0p45k19fpbAMzm/nf7m0GrFfdC2L6qmBvHXW5FqkWgxAT\n"
    "6qG+Y/hzUrxsSVkPmxPrUlHcfhhLAgMBAAECgYB5wS82XbGppTaM7e8PRWJG8ewi\n"
    "Z1CXckgvfo9e9af2Z37Qvi9f1oiup+kY6ETByxDsR3FFRreD2CgGGSP7/EszX3cE\n"
    "Cy1YtN2wbOcM0qKVjpcHNGuNKRken9g2QZSS7sk7P+uEkbkOhcEXub4gVNC/DIm0\n"
    "3/QAq/yw5JOQ+0gvQQJBAN6QLaocpzAUL+tQ14mu13ll0TLHlZwp2vYamTaeEIOw\n"
    "e1iOdSKnMA7vMeK72JBmO98pTWiIafgl9xv3l0N3xLcCQQDKF6DlkWUUJpm2rDQH\n"
    "OHfLoT3jgLuhktVLeA09QFZ1jgSaPaCB4scBFhG4BtIXe6m+oujZlekYGokqDxMU\n"
    "Qr0NAkA9okXTFy5BhUWj7/ZQfafUSZr+agEHhxvJDaKiWnGOVoBCDOlpWE1ZxWnW\n"
    "NVkK3BT2fvSd3zEhdDoTd6RfHbrPAkAKK3o7Uz/E7dRabvwHSP4uTyTwJ/BJRzxY\n"
    "megApxYywDzXDjbfkmv1UAkAO8eiyuRV5ZjWKkcaoWs5pJyPLnSZAkEAgXT5WYju\n"
    "kr4v3CpsdSMYty+eP/XgzqgpqSncZDEpYssTN34mnAJ6zYh7bN6lc/7PMwJkD5K2\n"
    "K5ynG9U1Ld2yRQ==\n"
    "-----END PRIVATE KEY-----\n";
inline constexpr char kRequesterCertificate[] =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBpDCCAQ0CAQIwDQYJKoZIhvcNAQELBQAwGjEYMBYGA1UEAwwPRnV6eiBGaXh0\n"
    "dXJlIENBMCAXDTI2MTIxNzAzMDg1NloYDzIxMjYxMTIzMDMwODU2WjAZMRcwFQYD\n"
    "VQQDDA5mdXp6IHJlcXVlc3RlcjCBnzANBgkqhkiG9w0BAQEFAAOBjQAwgYkCgYEA\n"
    "0XduGyveQasZz1ZDNYeaPZXcyuShfEI2tFfrxEozOaoradg70tPynDixi7AAHl8y\n"
    "gieKYoT7DPjZOTJNJ2jgZNIEf9+YGm2DTaDOxMY20CnpZ7IVRXbKKPzsvvukVXFZ\n"
    "7p9NyfC0+gU7qGeOIYHnBDViOgY99nC2lLOhB19fq0sCAwEAATANBgkqhkiG9w0B\n"
    "AQsFAAOBgQATtOWWFg8G0uzbf4HUMoeT9DVyCiqKKXBJ4dx6rPfpEzB0AOjvdGzM\n"
    "gYL8F05WRmM0Kb+tP0d1OwcIs9qxmJyOMHueFvHTpFqe91LdMwdA8hJxbWvwVLZK\n"
    "yYyXgVS4YpZrX/wlimGTwcbA35nCEg9rNc0A8d7iDs6VImRmtDJNzA==\n"
    "-----END CERTIFICATE-----\n";
inline constexpr char kRequesterKey[] =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIICdQIBADANBgkqhkiG9w0BAQEFAASCAl8wggJbAgEAAoGBANF3bhsr3kGrGc9W\n"
    "QzWHmj2V3MrkoXxCNrRX68RKMzmqK2nYO9LT8pw4sYuwAB5fMoInimKE+wz42Tky\n"
    "TSdo4GTSBH/fmBptg02gzsTGNtAp6WeyFUV2yij87L77pFVxWe6fTcnwtPoFO6hn\n"
    "jiGB5wQ1YjoGPfZwtpSzoQdfX6tLAgMBAAECgYAjLUliasWShad5+GSlErbGbOp9\n"
    "cFPmSEBjnPhNKKDdqEROLDAvwcRWk/bNHKuIbjhPP1CwJuD6Vrg0MMxgN+6m8gmm\n"
    "g/XZIe7phV6brJ8dHfiuDVAn2SuvQrSDuC8HdTZovVHaWAXD6ZSJ4VH/sNOJhzfv\n"
    "PwAEis2ezTCpBqcOEQJBAOz/DLlLtAav7NMO1U0sEIAQlpCqtX+BVnAVEs34t0v/\n"
    "X4ECMdXht/KPB/ejcfqdB2WbHhTZL7pRiCUQupf8tmUCQQDiQ0MaeVAfpiB1uxK0\n"
    "2TX8PR0ZFZb1qsih3/F6Icl/O892QEBHHBwsnz3RYQ5FS4OzyQFzhwaQwZYw4n7x\n"
    "iCfvAkAH3YMPlzqXSjli28gqcn7tsR8+F9xEKgezWo+wNEPpCsWho3AB+CbBrwuF\n"
    "pW//8DwxnA9Ig9i4p0IMcNywdJudAkB+K2XC4H0GePvGyr+eqzUIaAfO0hQw/8AL\n"
    "TDZ6lVaoJXEFjsSJIqqvU0kEdaughoB1g5PUmSnXFKwsrFB/XR5vAkAVs5AvPLa9\n"
    "Jlpn8WPof+BMtYigta0Ndj6Aj1MY9DlsVNG5SlDRPdI48TPk1AaDyCz8sQl+wEdJ\n"
    "VOMv17/yJliV\n"
    "-----END PRIVATE KEY-----\n";

// The PEM text's object; a text that does not read is a broken fixture: abort.
template <class T>
T* ReadPem(const char* text, T* (*read)(BIO*, T**, pem_password_cb*, void*))
{
    BIO* bio = BIO_new_mem_buf(text, -1);
    T* object = bio != nullptr ? read(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    if (object == nullptr) {
        std::abort();
    }
    return object;
}

struct Identities {
    X509* caCertificate = ReadPem<X509>(kCACertificate, PEM_read_bio_X509);
    EVP_PKEY* caKey = ReadPem<EVP_PKEY>(kCAKey, PEM_read_bio_PrivateKey);
    X509* requesterCertificate = ReadPem<X509>(kRequesterCertificate, PEM_read_bio_X509);
    EVP_PKEY* requesterKey = ReadPem<EVP_PKEY>(kRequesterKey, PEM_read_bio_PrivateKey);
};

// Read once, kept for the process.
inline const Identities& TheIdentities()
{
    static const Identities identities;
    return identities;
}

}  // namespace fuzzfixture
