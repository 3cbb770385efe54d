// Dynamic RTP payload types (96 to 127) kept stable over one call: per media
// line, the formats that carried dynamic numbers in the sessions negotiated so
// far, used to renumber a new offer's formats, to offer answered formats again,
// and to restore an H.264 format that came back with a default profile.
// Core thread only; one per audio or video handler.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vantorkit {

namespace media {
class CFECFormat;
class CMediaCapabilities;
class CMediaConnection;
class CMediaFormat;
}  // namespace media

class CSDPDynamicPayloadValidatorHelper {
public:
    static constexpr std::uint32_t kNotFound = 0xFFFFFFFFu;

    CSDPDynamicPayloadValidatorHelper(std::uint32_t callId, std::string label);
    virtual ~CSDPDynamicPayloadValidatorHelper();

    // The dynamic formats of both lists of connections (local, then remote capabilities).
    void SaveDynamicMediaSessionCapabilities(const std::vector<media::CMediaConnection*>& first,
                                             const std::vector<media::CMediaConnection*>& second);
    void PrintDynamicMediaSessionCapabilities() const;
    // Gives the capabilities' dynamic formats that clash with a saved format another number.
    void AdjustDynamicPayloadTypes(std::int32_t lineIndex, media::CMediaCapabilities& capabilities);
    // A number for the format: the one negotiated before, else the lowest free one; kNotFound when none is free.
    std::uint32_t GetNewDynamicPayloadCode(std::int32_t lineIndex, const media::CMediaFormat& format,
                                           const media::CMediaCapabilities& capabilities);
    std::uint32_t GetPreviouslyNegotiatedDynamicPayloadCode(std::int32_t lineIndex,
                                                            const media::CMediaFormat& format) const;
    std::uint32_t GetPreviouslyNegotiatedDynamicPayloadCodeForFecCodec(std::int32_t lineIndex,
                                                                       const media::CFECFormat& format,
                                                                       const media::CMediaCapabilities& capabilities) const;
    // Records the remote formats of the connections that run.
    void SaveAnsweredFormats(const std::vector<media::CMediaConnection*>& connections);
    void ReofferPreviousDynamicPayloadTypes(std::int32_t lineIndex, media::CMediaCapabilities& capabilities) const;
    void RestoreMediaFormatsWithDefaultH264Profile(media::CMediaConnection& connection) const;

    // Two formats are one format: equal codec types, and for H.264 compatible with equal
    // profile-iop and packetization mode.
    static bool IsSameFormat(const media::CMediaFormat& first, const media::CMediaFormat& second);

private:
    using FormatPtr = std::shared_ptr<media::CMediaFormat>;
    using FormatsByPayloadType = std::map<std::uint32_t, FormatPtr>;

    void SaveFormats(std::int32_t lineIndex, const media::CMediaCapabilities& capabilities);
    // The candidate FEC format of the capabilities and a saved format protect the same format.
    bool IsSameFecFormat(std::int32_t lineIndex, const media::CFECFormat& candidate, const media::CMediaFormat& saved,
                         const media::CMediaCapabilities& capabilities) const;
    static std::uint32_t FindSame(const FormatsByPayloadType& formats, const media::CMediaFormat& format);

    std::map<std::int32_t, FormatsByPayloadType> m_SavedFormats;
    std::map<std::int32_t, FormatsByPayloadType> m_AdjustedFormats;
    std::uint32_t m_unCallId;
    std::string m_sLabel;
    std::map<std::int32_t, std::vector<FormatPtr>> m_AnsweredFormats;
};

}  // namespace vantorkit
