#include "qlMedia/svc/x264_temporal.h"

#include <algorithm>
#include <cstring>

#include "qlMedia/svc/x264_svc_nal.h"

namespace {

constexpr int kMaxTemporalGop = 8;


constexpr uint8_t kUserDataUnregistered = 5;

// The pattern of Algorithm 4, by position in a pattern of 2, 4 and 8 pictures: temporal id,
// list-0 modification to long-term picture 0, marking as long-term picture 0.
struct PatternEntry {
    int temporalId;
    bool reorder;
    bool mark;
};
const PatternEntry kPattern2[2] = {{0, false, false}, {1, false, false}};
const PatternEntry kPattern4[4] = {{0, true, true}, {2, true, false}, {1, true, false}, {2, false, false}};
const PatternEntry kPattern8[8] = {{0, true, true},  {3, true, false}, {2, true, false},  {3, false, false},
                                   {1, true, false}, {3, false, false}, {2, false, false}, {3, false, false}};
// QP offset by coded-picture count in patterns of 4 and 8.
const int kQpOffset[8] = {-3, 1, 0, 1, -1, 1, 0, 1};

bool IsIdrType(int type)
{
    return type == X264_TYPE_IDR || type == X264_TYPE_KEYFRAME;
}

// The payload of a NAL unit of x264's list: after the start code or length field.
const uint8_t* Payload(const x264_svc_encoder_t* layer, const x264_nal_t& nal, std::size_t& size)
{
    const int skip = !layer->stream.b_annexb ? 4 : nal.b_long_startcode ? 4 : 3;
    size = nal.i_payload > skip ? static_cast<std::size_t>(nal.i_payload - skip) : 0;
    return nal.p_payload + skip;
}

// x264's version SEI: user data unregistered with x264's text, in the first picture.
bool IsVersionSei(const std::vector<uint8_t>& rbsp)
{
    static const char kText[] = "x264 - core";
    if (rbsp.empty() || rbsp[0] != kUserDataUnregistered) {
        return false;
    }
    return std::search(rbsp.begin(), rbsp.end(), kText, kText + sizeof(kText) - 1) != rbsp.end();
}

class UnitWriter {
public:
    explicit UnitWriter(x264_svc_encoder_t* layer) : m_layer(layer), m_stream(layer->stream)
    {
        m_stream.bytes.clear();
        m_stream.nal.clear();
        m_offsets.clear();
    }

    // Appends the unit of the RBSP in m_stream.unit; `model` gives the record's other fields.
    void Emit(int type, int refIdc, const x264_nal_t* model = nullptr)
    {
        x264_nal_t nal{};
        if (model != nullptr) {
            nal = *model;
        }
        nal.i_type = type;
        nal.i_ref_idc = refIdc;
        nal.b_long_startcode = m_stream.nal.empty() || type == SVC_NAL_SPS || type == SVC_NAL_PPS ? 1 : 0;
        nal.i_padding = 0;
        nal.p_payload = m_stream.unit.data();
        nal.i_payload = static_cast<int>(m_stream.unit.size());
        const std::size_t offset = m_stream.bytes.size();
        m_stream.bytes.resize(offset + x264_scalable_nal_size(m_stream.unit.size()));
        const int written = x264_scalable_nal_encode(m_layer, m_stream.bytes.data() + offset, &nal, m_layer->b_idr, 1,
                                                     0, 0, 1, 0, m_layer->i_dependency_id, 0, m_layer->i_temporal_id);
        m_stream.bytes.resize(offset + static_cast<std::size_t>(written));
        m_stream.nal.push_back(nal);
        m_offsets.push_back(offset);
    }

    // The records point into the byte buffer once it no longer moves.
    void Finish()
    {
        for (std::size_t i = 0; i < m_stream.nal.size(); ++i) {
            m_stream.nal[i].p_payload = m_stream.bytes.data() + m_offsets[i];
        }
    }

private:
    x264_svc_encoder_t* m_layer;
    x264_svc_stream_t& m_stream;
    std::vector<std::size_t> m_offsets;
};

// The slice header of temporal mode and x264's slice data behind it, into stream.unit.
bool RewriteSlice(x264_svc_encoder_t* layer, const std::vector<uint8_t>& rbsp, int x264RefIdc)
{
    x264_svc_stream_t& stream = layer->stream;
    svc::SliceHeader header;
    if (!svc::ReadSliceHeader(rbsp.data(), rbsp.size(), layer->b_idr != 0, static_cast<uint32_t>(x264RefIdc),
                              stream.sps, stream.pps, header)) {
        return false;
    }
    const svc::Sps& sps = stream.sps;
    stream.unit.clear();
    svc::BitWriter w(stream.unit);
    w.ue(header.first_mb_in_slice);
    w.ue(header.slice_type);
    w.ue(header.pic_parameter_set_id);
    w.u(sps.log2_max_frame_num_minus4 + 4, stream.i_frame_num);
    if (layer->b_idr) {
        w.ue(static_cast<uint32_t>(stream.i_idr_pic_id));
    }
    if (sps.pic_order_cnt_type == 0) {
        w.u(sps.log2_max_pic_order_cnt_lsb_minus4 + 4,
            static_cast<uint32_t>(stream.i_poc) & ((1u << (sps.log2_max_pic_order_cnt_lsb_minus4 + 4)) - 1));
        if (stream.pps.bottom_field_pic_order_in_frame_present) {
            w.se(0);
        }
    } else if (sps.pic_order_cnt_type == 1 && !sps.delta_pic_order_always_zero) {
        w.se(0);
        if (stream.pps.bottom_field_pic_order_in_frame_present) {
            w.se(0);
        }
    }
    if (header.isP()) {
        w.flag(header.num_ref_idx_active_override);
        if (header.num_ref_idx_active_override) {
            w.ue(header.num_ref_idx_l0_active_minus1);
        }
    }
    if (layer->i_nal_ref_idc != 0 && layer->b_idr) {
        w.flag(false);                        // no_output_of_prior_pics_flag
        w.flag(layer->i_temporal_gop >= 4);  // long_term_reference_flag
    }
    if (header.isP()) {
        w.flag(layer->temporal_reorder.i_count != 0);  // ref_pic_list_modification_flag_l0
        if (layer->temporal_reorder.i_count != 0) {
            w.ue(static_cast<uint32_t>(layer->temporal_reorder.operation[0]));
            w.ue(static_cast<uint32_t>(layer->temporal_reorder.argument[0]));
            w.ue(3);
        }
    }
    if (layer->i_nal_ref_idc != 0 && !layer->b_idr) {
        w.flag(layer->temporal_mmco.i_count != 0);  // adaptive_ref_pic_marking_mode_flag
        if (layer->temporal_mmco.i_count != 0) {
            w.ue(static_cast<uint32_t>(layer->temporal_mmco.operation[0]));
            w.ue(static_cast<uint32_t>(layer->temporal_mmco.argument[0]));
            w.ue(0);
        }
    }
    if (stream.pps.entropy_coding_mode && !header.isI()) {
        w.ue(header.cabac_init_idc);
    }
    w.se(header.slice_qp_delta);
    if (stream.pps.deblocking_filter_control_present) {
        w.ue(header.disable_deblocking_filter_idc);
        if (header.disable_deblocking_filter_idc != 1) {
            w.se(header.slice_alpha_c0_offset_div2);
            w.se(header.slice_beta_offset_div2);
        }
    }
    if (stream.pps.entropy_coding_mode) {
        // CABAC data starts on a byte boundary after cabac_alignment_one_bits.
        w.alignWithOnes();
        const std::size_t start = (header.end + 7) / 8;
        if (start > rbsp.size()) {
            return false;
        }
        w.bytes(rbsp.data() + start, rbsp.size() - start);
    } else {
        const std::size_t stop = svc::RbspDataBits(rbsp.data(), rbsp.size());
        if (stop == 0 || stop - 1 < header.end) {
            return false;
        }
        w.copyBits(rbsp.data(), header.end, stop - 1 - header.end);
        w.trailing();
    }
    return true;
}

// The SPS of x264 with the pattern's reference count and frame number gaps, into stream.unit.
void RewriteSps(x264_svc_encoder_t* layer, bool subset)
{
    x264_svc_stream_t& stream = layer->stream;
    svc::Sps sps = stream.sps;
    if (layer->i_temporal_gop >= 2) {
        sps.max_num_ref_frames = layer->i_temporal_gop == 2 ? 1 : 2;
        // A layer dropped above the lowest two leaves gaps in frame_num.
        sps.gaps_in_frame_num_value_allowed = layer->i_temporal_gop >= 4;
        if (sps.vui.bitstream_restriction) {
            sps.vui.max_dec_frame_buffering = sps.max_num_ref_frames;
        }
    }
    stream.unit.clear();
    svc::BitWriter w(stream.unit);
    if (subset) {
        x264_subset_sps_write(w, sps);
    } else {
        svc::WriteSpsData(w, sps, false);
        w.trailing();
    }
}

}  // namespace

int x264_temporal_gop(int temporalLayers)
{
    return temporalLayers < 2 ? 1 : 1 << (temporalLayers - 1);
}

void x264_temporal_param(x264_param_t* param, int temporalLayers)
{
    const int gop = x264_temporal_gop(temporalLayers);
    if (gop < 2) {
        return;
    }
    param->i_frame_reference = 1;
    param->i_dpb_size = std::max(param->i_dpb_size, gop);
    param->i_bframe = 0;
    param->b_intra_refresh = 0;
    param->b_interlaced = 0;
    param->b_fake_interlaced = 0;
    param->b_open_gop = 0;
    param->analyse.i_weighted_pred = X264_WEIGHTP_NONE;
}

bool x264_svc_layer_open(x264_svc_encoder_t* layer)
{
    x264_svc_stream_t& stream = layer->stream;
    x264_param_t param;
    x264_encoder_parameters(layer->h, &param);
    stream.b_annexb = param.b_annexb != 0;
    layer->i_temporal_gop = x264_temporal_gop(layer->i_temporal_layers);
    stream.b_rewrite = layer->i_temporal_gop >= 2 || layer->i_spatial_layers >= 2;
    if (layer->i_temporal_gop >= 4 && param.rc.i_aq_mode != X264_AQ_NONE) {
        stream.quant_offsets.resize(static_cast<std::size_t>(((param.i_width + 15) / 16) * ((param.i_height + 15) / 16)));
    }
    if (!stream.b_rewrite) {
        return true;
    }
    x264_nal_t* nals = nullptr;
    int count = 0;
    if (x264_encoder_headers(layer->h, &nals, &count) < 0) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        std::size_t size = 0;
        const uint8_t* payload = Payload(layer, nals[i], size);
        if (size == 0) {
            continue;
        }
        svc::Unescape(payload + 1, size - 1, stream.rbsp);
        if (nals[i].i_type == SVC_NAL_SPS) {
            stream.b_sps = svc::ReadSps(stream.rbsp.data(), stream.rbsp.size(), stream.sps);
        } else if (nals[i].i_type == SVC_NAL_PPS) {
            stream.b_pps = svc::ReadPps(stream.rbsp.data(), stream.rbsp.size(), stream.pps);
        }
    }
    return stream.b_sps && stream.b_pps;
}

void x264_init_temporal(x264_svc_encoder_t* layer)
{
    layer->temporal_reorder.i_count = 0;
    layer->temporal_mmco.i_count = 0;
    const int gop = layer->i_temporal_gop;
    if (gop < 2 || gop > kMaxTemporalGop) {
        layer->i_temporal_pos = 0;
        layer->i_temporal_id = 0;
        return;
    }
    const int pos = layer->stream.i_poc % gop;
    const PatternEntry& entry = gop == 2 ? kPattern2[pos] : gop == 4 ? kPattern4[pos] : kPattern8[pos];
    layer->i_temporal_pos = pos;
    layer->i_temporal_id = entry.temporalId;
    if (entry.reorder) {
        layer->temporal_reorder = x264_svc_command_list_t{1, {2, 0, 0, 0}, {0, 0, 0, 0}};
    }
    if (entry.mark) {
        layer->temporal_mmco = x264_svc_command_list_t{1, {6, 0, 0, 0}, {0, 0, 0, 0}};
    }
}

void x264_svc_layer_prepare(x264_svc_encoder_t* layer, x264_picture_t* in)
{
    x264_svc_stream_t& stream = layer->stream;
    const bool idr = IsIdrType(in->i_type) || stream.i_next_pts == 0;
    if (idr) {
        stream.i_poc = 0;
    }
    x264_init_temporal(layer);
    const int gop = layer->i_temporal_gop;
    if (gop >= 2 && !idr) {
        // x264 forgets what was coded after the pattern's reference picture.
        const bool longTerm = (layer->i_temporal_pos == 0 && gop >= 4) || layer->temporal_reorder.i_count != 0;
        const int64_t reference = longTerm ? stream.i_long_term_pts : stream.i_last_ref_pts;
        if (reference >= 0 && reference + 1 < stream.i_next_pts) {
            x264_encoder_invalidate_reference(layer->h, reference + 1);
        }
    }
    if (gop < 2) {
        return;  // x264 sees the caller's picture as it is
    }
    // x264 takes offsets only with adaptive quantisation; they shift the QP rate control chose.
    if (gop >= 4 && !stream.quant_offsets.empty()) {
        std::fill(stream.quant_offsets.begin(), stream.quant_offsets.end(),
                  static_cast<float>(kQpOffset[stream.i_coded % gop]));
        in->prop.quant_offsets = stream.quant_offsets.data();
        in->prop.quant_offsets_free = nullptr;
    }
    in->i_pts = stream.i_next_pts;
}

void x264_svc_layer_check_coded(const x264_svc_encoder_t* layer, int size)
{
    if (size == 0 && x264_encoder_delayed_frames(layer->h) == 0) {
        x264_svc_log(layer, X264_LOG_WARNING,
                     "x264_encoder_frame_end with ( !h->frames.current[0] && x264_lookahead_is_empty( h ) ) Not "
                     "supported for MSS!!!!\n");
    }
}

int x264_svc_layer_finish(x264_svc_encoder_t* layer, x264_nal_t* x264Nals, int x264Count, const x264_picture_t* out,
                          x264_nal_t** nals, int* count)
{
    x264_svc_stream_t& stream = layer->stream;
    layer->b_idr = out->i_type == X264_TYPE_IDR ? 1 : 0;
    if (layer->b_idr && stream.i_poc != 0) {
        stream.i_poc = 0;  // x264 chose an IDR picture itself
        x264_init_temporal(layer);
    }
    const int gop = layer->i_temporal_gop;
    // Top-layer P pictures (odd order counts) are not kept for reference; otherwise x264's
    // nal_ref_idc: 3 for IDR pictures, 2 for the others.
    const bool reference = layer->b_idr || gop < 2 || stream.i_poc % 2 == 0 || out->i_type == X264_TYPE_I;
    layer->i_nal_ref_idc = layer->b_idr ? 3 : reference ? 2 : 0;
    if (layer->b_idr) {
        stream.i_frame_num = 0;
        stream.i_idr_pic_id ^= 1;
    } else {
        const uint32_t maxFrameNum = 1u << (stream.sps.log2_max_frame_num_minus4 + 4);
        stream.i_frame_num = (stream.i_prev_ref_frame_num + 1) % maxFrameNum;
    }
    if (reference) {
        stream.i_prev_ref_frame_num = stream.i_frame_num;
    }

    int result = 0;
    if (!stream.b_rewrite) {
        *nals = x264Nals;
        *count = x264Count;
    } else {
        const bool sei = (layer->i_spatial_layers >= 2 && layer->i_dependency_id == 0) ||
                         (layer->i_spatial_layers <= 1 && layer->i_temporal_layers >= 2);
        UnitWriter writer(layer);
        for (int i = 0; i < x264Count && result == 0; ++i) {
            const x264_nal_t& nal = x264Nals[i];
            std::size_t size = 0;
            const uint8_t* payload = Payload(layer, nal, size);
            if (size == 0) {
                continue;
            }
            svc::Unescape(payload + 1, size - 1, stream.rbsp);
            switch (nal.i_type) {
            case SVC_NAL_SPS:
                if (!svc::ReadSps(stream.rbsp.data(), stream.rbsp.size(), stream.sps)) {
                    result = -1;
                    break;
                }
                if (sei) {
                    stream.unit.clear();
                    svc::BitWriter w(stream.unit);
                    x264_sei_scalability_information_write(layer, w);
                    writer.Emit(SVC_NAL_SEI, 0);
                }
                RewriteSps(layer, layer->i_dependency_id > 0);
                writer.Emit(layer->i_dependency_id > 0 ? SVC_NAL_SUBSET_SPS : SVC_NAL_SPS, 3);
                break;
            case SVC_NAL_PPS:
                if (!svc::ReadPps(stream.rbsp.data(), stream.rbsp.size(), stream.pps)) {
                    result = -1;
                    break;
                }
                stream.unit = stream.rbsp;
                writer.Emit(SVC_NAL_PPS, nal.i_ref_idc);
                break;
            case SVC_NAL_SEI:
                if (IsVersionSei(stream.rbsp)) {
                    if (!stream.b_version_sei_noted) {
                        x264_svc_log(layer, X264_LOG_INFO, "Don't write SEI_USER_DATA_UNREGISTERED in SVC!\n");
                        stream.b_version_sei_noted = true;
                    }
                    break;
                }
                stream.unit = stream.rbsp;
                writer.Emit(SVC_NAL_SEI, nal.i_ref_idc);
                break;
            case NAL_SLICE:
            case NAL_SLICE_IDR: {
                if (gop >= 2) {
                    if (!RewriteSlice(layer, stream.rbsp, nal.i_ref_idc)) {
                        result = -1;
                        break;
                    }
                } else {
                    stream.unit = stream.rbsp;
                }
                if (layer->i_spatial_layers >= 2 && layer->i_dependency_id == 0) {
                    stream.rbsp.swap(stream.unit);  // the slice waits behind its prefix unit
                    stream.unit.clear();
                    svc::BitWriter w(stream.unit);
                    x264_prefix_write(layer, w);
                    writer.Emit(SVC_NAL_PREFIX, layer->i_nal_ref_idc);
                    stream.unit.swap(stream.rbsp);
                }
                writer.Emit(layer->i_dependency_id > 0 ? SVC_NAL_SLICE_EXTENSION : nal.i_type, layer->i_nal_ref_idc,
                            &nal);
                break;
            }
            default:
                stream.unit = stream.rbsp;
                writer.Emit(nal.i_type, nal.i_ref_idc);
                break;
            }
        }
        writer.Finish();
        *nals = stream.nal.data();
        *count = static_cast<int>(stream.nal.size());
    }

    if (reference) {
        stream.i_last_ref_pts = stream.i_next_pts;
        if (layer->i_temporal_pos == 0) {
            stream.i_long_term_pts = stream.i_next_pts;
        }
    }
    ++stream.i_poc;
    ++stream.i_next_pts;
    ++stream.i_coded;
    return result;
}
