#include "qlMedia/qlVideoCodecArm/src/Ch264Encoder.h"

#include <algorithm>
#include <climits>
#include <new>

#include "qlMedia/common/qlTick.h"
#include "qlMedia/qlVideoCodecArm/src/CQuelVideoEncoder.h"
#include "qlMedia/qlVideoCodecArm/src/PictureConversion.h"

namespace Quellin {

using namespace qlVideo;

namespace {

// x264's preset by the smaller side of the picture: faster ones for larger pictures.
const char* PresetFor(unsigned width, unsigned height)
{
    const unsigned side = std::min(width, height);
    return side < 352 ? "veryfast" : side < 720 ? "superfast" : "ultrafast";
}

template <class Function>
qlStatus Guarded(Function function)
{
    try {
        return function();
    } catch (const std::bad_alloc&) {
        return QL_ERR_NO_RESOURCES;
    } catch (...) {
        return QL_ERR_FAILED;
    }
}

}  // namespace

Ch264Encoder::Ch264Encoder(CQuelVideoEncoder& settings, ICompressedDelivery& sink, qlH26xPayloadTypes payloadType,
                           const qlSvcLayers* layers)
    : CEncoderCommon(settings, sink, payloadType),
      m_packetPool(kPacketBufferSize, payloadType, 1, 1000, 5),
      m_picturePool(0, 0, qlNV12, 1, 4, 1)
{
    if (layers != nullptr) {
        m_bHasLayers = true;
        m_layers = *layers;
        if (layers->spatialLayers != nullptr) {
            m_spatialLayers.assign(layers->spatialLayers, layers->spatialLayers + layers->numSpatialLayers);
        }
        m_layers.spatialLayers = m_spatialLayers.empty() ? nullptr : m_spatialLayers.data();
        m_layers.numSpatialLayers = static_cast<std::uint32_t>(m_spatialLayers.size());
    }
}

Ch264Encoder::~Ch264Encoder()
{
    CloseEngine();
}

Ch264Encoder::operator UMC::VideoEncoderParams&()
{
    return m_params;
}

Ch264Encoder::operator UMC::VideoEncoderParams*()
{
    return &m_params;
}

qlStatus Ch264Encoder::Init(UMC::BaseCodecParams* record)
{
    SetParams(record);
    const qlStatus result = Open();
    setInitialized(result == QL_OK);
    return result;
}

qlStatus Ch264Encoder::Open()
{
    return Guarded([this] { return OpenEngine(); });
}

qlStatus Ch264Encoder::OpenEngine()
{
    qlAutoLock lock(m_engineLock);
    if (m_pEngine != nullptr) {
        return QL_OK;
    }
    m_pEngine = x264_encoder_spatial_open(&m_engineParams);
    return m_pEngine != nullptr ? QL_OK : QL_ERR_FAILED;
}

qlStatus Ch264Encoder::Close()
{
    return Guarded([this] { return CloseEngine(); });
}

qlStatus Ch264Encoder::CloseEngine()
{
    qlAutoLock lock(m_engineLock);
    if (m_pEngine != nullptr) {
        x264_encoder_spatial_close(m_pEngine);
        m_pEngine = nullptr;
    }
    return QL_OK;
}

qlStatus Ch264Encoder::Reset()
{
    return Guarded([this] {
        CloseEngine();
        return Init(nullptr);
    });
}

qlStatus Ch264Encoder::GetInfo(UMC::BaseCodecParams* record)
{
    return Guarded([this, record] {
        auto* video = UMC::DynamicCast<UMC::VideoEncoderParams>(record);
        if (video == nullptr) {
            return QL_ERR_FAILED;
        }
        qlAutoLock lock(m_engineLock);
        static_cast<UMC::VideoEncoderParams&>(*video) = m_recordCopy;
        return QL_OK;
    });
}

qlStatus Ch264Encoder::GetFrame(UMC::MediaData*, UMC::MediaData*)
{
    return QL_ERR_NOT_SUPPORTED;
}

qlStatus Ch264Encoder::SendFrameAsRTP(const unsigned char*, std::size_t, unsigned, bool, int, long long)
{
    return QL_ERR_NOT_SUPPORTED;
}

qlStatus Ch264Encoder::SetParams(UMC::BaseCodecParams* record)
{
    auto* video = UMC::DynamicCast<UMC::VideoEncoderParams>(record);
    if (video == nullptr) {
        return QL_ERR_FAILED;
    }
    const unsigned width = video->width;
    const unsigned height = video->height;
    const auto fps = static_cast<unsigned>(video->frameRate);
    const unsigned kbps = video->bitrate / 1000;
    const unsigned quality = std::min(m_settings.getQuality(), 100u);
    if (fps == 0) {
        return QL_ERR_BAD_PARAM;
    }

    qlAutoLock lock(m_engineLock);
    m_recordCopy = *video;
    const bool sizeChanged = static_cast<int>(width) != m_engineParams.param.i_width ||
                             static_cast<int>(height) != m_engineParams.param.i_height;

    x264_svc_param_t params;
    x264_svc_param_default(&params);
    x264_param_t& p = params.param;
    x264_param_default_preset(&p, PresetFor(width, height), "film,zerolatency");
    x264_param_apply_profile(&p, getProfile() == ql264High ? "high" : "baseline");
    p.i_threads = 1;
    p.i_log_level = X264_LOG_ERROR;
    p.i_keyint_max = X264_KEYINT_MAX_INFINITE;
    const std::size_t packetSize = m_settings.getPacketSize();
    const std::size_t reserve = m_settings.getSBytes() + m_settings.getEBytes();
    p.i_slice_max_size = packetSize > reserve ? static_cast<int>(std::min<std::size_t>(packetSize - reserve, INT_MAX)) : 0;
    p.i_width = static_cast<int>(width);
    p.i_height = static_cast<int>(height);
    p.i_fps_num = fps;
    p.i_fps_den = 1;
    p.i_timebase_num = 1;
    p.i_timebase_den = fps;

    const int temporalLayers =
        m_bHasLayers && m_layers.numTemporalLayers >= 2 ? static_cast<int>(m_layers.numTemporalLayers) : 1;
    params.i_temporal_layers = temporalLayers;
    // x264's early P-skip detection stays as the preset has it: the fast presets find skipped
    // macroblocks only through it, and without it the longer predictions of the pattern drive
    // the quantiser to its ceiling and the stream over its bitrate.
    if (temporalLayers >= 2) {
        p.i_frame_reference = temporalLayers == 2 ? 1 : 2;
        p.i_scenecut_threshold = 0;
        p.analyse.i_weighted_pred = 0;
    }
    // The buffer holds N frames' worth of bits: 3, or one temporal pattern.
    const unsigned frames = temporalLayers == 1 ? 3 : 1u << (temporalLayers - 1);
    const int spatialLayers =
        m_bHasLayers && m_layers.numSpatialLayers >= 2 ? static_cast<int>(m_layers.numSpatialLayers) : 1;
    params.i_spatial_layers = spatialLayers;
    if (spatialLayers >= 2) {
        for (int i = 0; i < std::min(spatialLayers, X264_SVC_MAX_SPATIAL_LAYERS); ++i) {
            const qlSpatialLayer& layer = m_spatialLayers[static_cast<std::size_t>(i)];
            x264_spatial_layer_t& target = params.spatial_layer[i];
            target.i_width = static_cast<int>(layer.width);
            target.i_height = static_cast<int>(layer.height);
            target.b_cabac = layer.cabac != 0 ? 1 : 0;
            target.i_bitrate = static_cast<int>(layer.bitrate / 1000);
            target.i_vbv_max_bitrate = target.i_bitrate;
            target.i_vbv_buffer_size = static_cast<int>(layer.bitrate / 1000 * frames / fps);
        }
        p.rc.i_qp_max = static_cast<int>(m_spatialLayers[0].maxQp);
    } else {
        p.rc.i_qp_max = static_cast<int>(51 - quality / 10);
    }
    p.rc.i_lookahead = 0;
    p.rc.i_rc_method = X264_RC_ABR;
    p.rc.i_bitrate = static_cast<int>(kbps);
    p.rc.i_vbv_max_bitrate = static_cast<int>(kbps);
    p.rc.i_vbv_buffer_size = static_cast<int>(kbps * frames / fps);
    m_engineParams = params;

    if (m_pEngine == nullptr) {
        return QL_OK;
    }
    if (sizeChanged || (m_bHasLayers && (m_layers.numSpatialLayers != 1 || m_layers.numTemporalLayers != 1))) {
        const qlStatus closed = Close();
        return closed != QL_OK ? closed : Open();
    }
    return x264_encoder_spatial_reconfig(m_pEngine, &m_engineParams) < 0 ? QL_ERR_BAD_PARAM : QL_OK;
}

qlStatus Ch264Encoder::convertFrameFromUYVYtoNV12(TRef<IVideoFrame>& picture)
{
    IVideoFrame* source = picture.get();
    if (source == nullptr) {
        return QL_ERR_NO_RESOURCES;
    }
    const unsigned width = source->getPlaneWidth(0);
    const unsigned height = source->getPlaneHeight(0);
    if (width == 0 || height == 0 || !PlaneHolds(*source, 0, static_cast<std::size_t>(width) * 2, height)) {
        return QL_ERR_BAD_PARAM;
    }
    m_picturePool.BufferSpecChange(width, height, qlNV12);
    CImageBuffer* converted = m_picturePool.GetBuffer();
    if (converted == nullptr) {
        return QL_ERR_NO_RESOURCES;
    }
    converted->setTimestamp(source->getTimestamp());
    unsigned char* chroma = converted->getPlane(1);
    ConvertPacked422(source->getPlane(0), source->getPlanePitch(0), width, height, PackedOrder::UYVY,
                     PlanarTarget{converted->getPlane(0), converted->getPlanePitch(0), chroma,
                                  chroma != nullptr ? chroma + 1 : nullptr, converted->getPlanePitch(1), 2});
    picture = converted;
    converted->Release();
    return QL_OK;
}

qlStatus Ch264Encoder::compressFrame(IVideoFrame* frame, bool forceKeyFrame)
{
    if (frame == nullptr) {
        return QL_ERR_NO_RESOURCES;
    }
    TRef<IVideoFrame> picture(frame);
    int csp = X264_CSP_NONE;
    switch (frame->getFormat()) {
    case qlI420:
        csp = X264_CSP_I420;
        break;
    case qlYV12:
        csp = X264_CSP_YV12;
        break;
    case qlNV12:
        csp = X264_CSP_NV12;
        break;
    case qlNV21:
        csp = X264_CSP_NV21;
        break;
    case qlUYVY: {
        const qlStatus converted = convertFrameFromUYVYtoNV12(picture);
        if (converted != QL_OK) {
            return converted;
        }
        csp = X264_CSP_NV12;
        break;
    }
    default:
        return QL_ERR_NOT_SUPPORTED;
    }

    qlAutoLock lock(m_engineLock);
    if (m_pEngine == nullptr) {
        return QL_ERR_NOT_SUPPORTED;
    }
    x264_svc_picture_t input{};
    x264_picture_init(&input.pic);
    input.pic.i_type = forceKeyFrame ? X264_TYPE_IDR : X264_TYPE_AUTO;
    input.pic.b_keyframe = forceKeyFrame ? 1 : 0;
    input.pic.i_pts = picture->getTimestamp();
    input.pic.img.i_csp = csp;
    input.pic.img.i_plane = static_cast<int>(std::min(picture->getNumberOfPlanes(), 4u));
    for (int plane = 0; plane < input.pic.img.i_plane; ++plane) {
        input.pic.img.plane[plane] = picture->getPlane(static_cast<unsigned>(plane));
        input.pic.img.i_stride[plane] = static_cast<int>(picture->getPlanePitch(static_cast<unsigned>(plane)));
    }
    input.i_width = static_cast<int>(picture->getPlaneWidth(0));
    input.i_height = static_cast<int>(picture->getPlaneHeight(0));

    // x264 reads the configured size from the planes: they must hold it.
    const auto width = static_cast<unsigned>(m_engineParams.param.i_width);
    const auto height = static_cast<unsigned>(m_engineParams.param.i_height);
    const bool planarChroma = csp == X264_CSP_I420 || csp == X264_CSP_YV12;
    if (static_cast<unsigned>(input.i_width) < width || static_cast<unsigned>(input.i_height) < height ||
        !PlaneHolds(*picture, 0, width, height) ||
        (planarChroma ? !PlaneHolds(*picture, 1, width / 2, height / 2) || !PlaneHolds(*picture, 2, width / 2, height / 2)
                      : !PlaneHolds(*picture, 1, width / 2 * 2, height / 2))) {
        return QL_ERR_BAD_PARAM;
    }

    x264_svc_picture_t output{};
    x264_picture_init(&output.pic);
    x264_nal_t* nals = nullptr;
    int count = 0;
    const std::int64_t start = time_get_tick();
    const int size = x264_encoder_spatial_encode(m_pEngine, &nals, &count, &input, &output);
    if (size < 0) {
        return QL_ERR_OPERATION;
    }
    if (size == 0) {
        return QL_OK;
    }
    const auto encodeTime = static_cast<std::uint32_t>(TicksToMilliseconds(time_get_tick() - start));
    return SendPicture(nals, count, size, output, picture->getTimestamp(), forceKeyFrame, encodeTime);
}

qlStatus Ch264Encoder::SendPicture(const x264_nal_t* nals, int count, int size, const x264_svc_picture_t& output,
                                   std::uint32_t timestamp, bool forceKeyFrame, std::uint32_t encodeTime)
{
    m_units.clear();
    if (m_PayloadType == qlNoPayload) {
        // Runs of NAL units that lie back to back in the engine's memory are copied as one.
        std::size_t copied = 0;
        for (int i = 0; i < count; ++i) {
            const NalUnit unit{nals[i].p_payload, static_cast<std::size_t>(std::max(nals[i].i_payload, 0))};
            if (!m_units.empty() && m_units.back().data + m_units.back().length == unit.data) {
                m_units.back().length += unit.length;
            } else {
                m_units.push_back(unit);
            }
            copied += unit.length;
        }
        if (copied != static_cast<std::size_t>(size)) {
            return QL_ERR_FAILED;
        }
        return SendAnnexBFrame(m_units.data(), m_units.size(), timestamp, output.pic.i_type == X264_TYPE_IDR,
                               output.i_temporal_id, encodeTime);
    }
    for (int i = 0; i < count; ++i) {
        const int startCode = nals[i].b_long_startcode ? 4 : 3;
        if (nals[i].i_payload > startCode) {
            m_units.push_back(
                NalUnit{nals[i].p_payload + startCode, static_cast<std::size_t>(nals[i].i_payload - startCode)});
        }
    }
    return SendNalUnitsAsRTP(m_packetPool, m_units.data(), m_units.size(), timestamp, forceKeyFrame,
                             output.i_temporal_id, encodeTime);
}

}  // namespace Quellin
