#include "base/security/SecurityPolicy.h"

#include "base/Assert.h"

namespace vantorkit {

std::ostream& operator<<(std::ostream& os, etSecurityPolicy policy)
{
    switch (policy) {
    case eSECURITY_REQUIRED:
        return os << "eSECURITY_REQUIRED";
    case eSECURITY_BEST_EFFORT:
        return os << "eSECURITY_BEST_EFFORT";
    case eSECURITY_DISABLED:
        return os << "eSECURITY_DISABLED";
    }
    VT_FATAL("eSecurityPolicy is out of enum range.");
}

std::ostream& operator<<(std::ostream& os, eTLSProtocolVersion version)
{
    switch (version) {
    case eTLS_VERSION_1_0:
        return os << "eTLS_VERSION_1_0";
    case eTLS_VERSION_1_1:
        return os << "eTLS_VERSION_1_1";
    case eTLS_VERSION_1_2:
        return os << "eTLS_VERSION_1_2";
    case eTLS_VERSION_1_3:
        return os << "eTLS_VERSION_1_3";
    case eTLS_VERSION_ALL:
        return os << "eTLS_VERSION_ALL";
    }
    VT_FATAL("eTLSProtocolVersion is out of enum range.");
}

std::ostream& operator<<(std::ostream& os, eTrustStoreMode mode)
{
    switch (mode) {
    case eMODE_PRIVATE_ONLY:
        return os << "eMODE_PRIVATE_ONLY";
    case eMODE_PRIVATE_AND_SYSTEM:
        return os << "eMODE_PRIVATE_AND_SYSTEM";
    }
    VT_FATAL("eTrustStoreMode is out of enum range.");
}

}  // namespace vantorkit
