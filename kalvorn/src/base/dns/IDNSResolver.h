// The one interface through which the core looks names up. A resolver carries at most
// one request at a time; synchronous address lookups need no request.
#pragma once

#include <memory>

namespace vantorkit {

class ICoreFacilities;

class IDNSResolver : public std::enable_shared_from_this<IDNSResolver> {
public:
    virtual ~IDNSResolver();

    IDNSResolver(const IDNSResolver&) = delete;
    IDNSResolver& operator=(const IDNSResolver&) = delete;

protected:
    // Core facilities may be empty for a resolver used only synchronously.
    IDNSResolver(std::shared_ptr<ICoreFacilities> coreFacilities, bool allowTLS);

    std::shared_ptr<ICoreFacilities> m_spCoreFacilities;
    const bool m_bAllowTLS;
};

}  // namespace vantorkit
