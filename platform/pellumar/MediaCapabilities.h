// What one side of a connection can do: its formats, in preference order,
// and its SRTP capability configurations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/pellumar/Crypto.h"
#include "platform/pellumar/MediaFormat.h"

namespace vantorkit::media {

class CFECFormat;

class CMediaCapabilities {
public:
    CMediaCapabilities() = default;
    CMediaCapabilities(const CMediaCapabilities& other);
    CMediaCapabilities& operator=(const CMediaCapabilities& other);
    CMediaCapabilities(CMediaCapabilities&&) noexcept = default;
    CMediaCapabilities& operator=(CMediaCapabilities&&) noexcept = default;
    ~CMediaCapabilities() = default;

    // Formats: the capabilities own them; AddFormat keeps a copy.
    const std::vector<MediaFormatPtr>& GetFormats() const { return m_Formats; }
    std::size_t GetFormatCount() const { return m_Formats.size(); }
    CMediaFormat* GetFormat(std::size_t index) const;
    CMediaFormat* AddFormat(const CMediaFormat& format);
    CMediaFormat* AddFormat(MediaFormatPtr format);
    // The first format of the codec type, or null.
    CMediaFormat* FindFormatByCodecType(std::int32_t codecType) const;
    CMediaFormat* FindFormatByPayloadType(std::uint32_t payloadType) const;
    // The FEC format that protects the payload type, or null.
    CFECFormat* FindFecFormatBasedOnPayloadCode(std::uint32_t payloadType) const;
    // False when the format is not one of these.
    bool RemoveFormat(const CMediaFormat* format);
    // Puts the format in place of the one at the index (which must exist).
    void ReplaceFormat(std::size_t index, MediaFormatPtr format);
    void ClearFormats() { m_Formats.clear(); }

    // SRTP capability configurations, in the order added.
    const std::vector<CCapabilityConfig>& GetSRTPCapabilityConfigs() const { return m_SRTPConfigs; }
    std::vector<CCapabilityConfig>& GetSRTPCapabilityConfigs() { return m_SRTPConfigs; }
    void AddSRTPCapabilityConfig(const CCapabilityConfig& config) { m_SRTPConfigs.push_back(config); }
    void SetSRTPCapabilityConfigs(std::vector<CCapabilityConfig> configs) { m_SRTPConfigs = std::move(configs); }
    void ResetSRTPCapabilities() { m_SRTPConfigs.clear(); }
    bool HasSRTPCapabilities() const { return !m_SRTPConfigs.empty(); }

    // Formats and configurations equal, in order.
    bool operator==(const CMediaCapabilities& other) const;
    // One format a line, then the configurations.
    std::string ToString() const;

private:
    std::vector<MediaFormatPtr> m_Formats;
    std::vector<CCapabilityConfig> m_SRTPConfigs;
};

}  // namespace vantorkit::media
