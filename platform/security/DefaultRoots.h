// The system's default trusted roots, as OpenSSL's default paths give them: the
// certificate file SSL_CERT_FILE names (or the built-in one) and the hashed
// directories SSL_CERT_DIR names (or the built-in one).
//
// The file is parsed once and its certificates and CRLs are shared, by reference,
// for as long as it stays the same: the same name and, on disk, the same device,
// inode, size, modification and status-change times. A file rewritten in place
// within one tick of the file system's clock and to the same size is not told
// apart. The directories keep OpenSSL's lazy lookup, per store.
//
// Safe to call from any thread.
#pragma once

#include <openssl/x509_vfy.h>

namespace platform::security {

// What X509_STORE_set_default_paths does to the store, without reading an unchanged
// file again. The store gets references to the shared certificates; whatever else it
// is given stays its own.
void AddDefaultRoots(X509_STORE* store);

// The CRLs of the default file alone, for a store that trusts other anchors.
void AddDefaultFileCRLs(X509_STORE* store);

}  // namespace platform::security
