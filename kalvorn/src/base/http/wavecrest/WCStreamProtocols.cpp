/*
 * Asks an output stream for its TLS carrier and its bandwidth notification, with fallbacks for
 * streams that wrap nothing.
 */
#include "base/http/wavecrest/WCStreamProtocols.h"

namespace vantorkit {

std::shared_ptr<VTWCOutputStreamProtocol> underlyingOutput(const std::shared_ptr<VTWCOutputStreamProtocol>& stream)
{
    // The cast of a null stream gives null, so a null stream is returned unchanged.
    if (auto* extended = dynamic_cast<VTWCOutputStreamExtension*>(stream.get())) {
        return extended->underlyingOutput();
    }
    return stream;
}

std::shared_ptr<VTWCSendBandwidthNotification> bandwidthManagerNotification(
    const std::shared_ptr<VTWCOutputStreamProtocol>& stream)
{
    if (auto* extended = dynamic_cast<VTWCOutputStreamExtension*>(stream.get())) {
        return extended->bandwidthManagerNotification();
    }
    return nullptr;
}

}  // namespace vantorkit
