// One message of the WebSocket channel: its bytes and whether they are text
// or binary. The notification channel's converters make these records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/MemoryIOStream.h"

namespace vantorkit {

class CChannelData : public CMemoryIOStream {
public:
    enum etContentType : std::int32_t {
        NOT_RECOGNIZED = 0,
        TEXT = 1,
        BINARY = 2,
    };

    CChannelData() = default;
    CChannelData(const void* pBytes, std::size_t length, etContentType eContentType);
    CChannelData(const std::string& text, etContentType eContentType);

    etContentType GetContentType() const { return m_eContentType; }
    void SetContentType(etContentType eContentType) { m_eContentType = eContentType; }

    // Equal to itself, or to another CChannelData of the same content type and bytes.
    bool operator==(const IInputStream& other) const override;
    bool operator==(const IOutputStream& other) const override;
    bool operator==(const IIOStream& other) const override;
    bool operator==(const CChannelData& other) const { return operator==(static_cast<const IIOStream&>(other)); }

private:
    bool EqualsChannelData(const CChannelData* pOther) const;

    etContentType m_eContentType = NOT_RECOGNIZED;
};

// "NOT_RECOGNIZED", "TEXT" or "BINARY"; the empty text for any other value.
const char* ChannelDataContentTypeToString(CChannelData::etContentType eContentType);

}  // namespace vantorkit
