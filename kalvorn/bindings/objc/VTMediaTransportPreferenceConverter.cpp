/*
 * Maps the transport preference both ways by range check; the outgoing check precedes the
 * narrowing cast, so 4294967297 becomes 0, not 1.
 */
#include "bindings/objc/VTMediaTransportPreferenceConverter.h"

std::int64_t VTMediaTransportPreferenceConverter::mapMediaTransportPreference(std::int32_t nativePreference)
{
    return nativePreference >= 1 && nativePreference <= 3 ? nativePreference : 0;
}

std::int32_t VTMediaTransportPreferenceConverter::nativeMediaTransportPreference(std::int64_t preference)
{
    return preference >= 1 && preference <= 3 ? static_cast<std::int32_t>(preference) : 0;
}
