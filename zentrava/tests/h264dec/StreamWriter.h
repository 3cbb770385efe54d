// A small H.264 bitstream writer for tests: parameter sets, SEI and slices
// with any header field, so that streams no encoder makes (long-term
// references, every memory management operation, reordering, POC types 0 and
// 1, slice groups, redundant slices, broken values) can be built. Slice data is
// valid CAVLC: I_PCM macroblocks in I slices, one skip run in P slices, or
// whatever a test writes itself.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace h264test {

class BitWriter {
public:
    void u(uint32_t bits, uint64_t value)
    {
        for (uint32_t i = bits; i > 0; --i) {
            bit(static_cast<uint32_t>((value >> (i - 1)) & 1));
        }
    }
    void ue(uint64_t value)
    {
        uint64_t code = value + 1;
        uint32_t length = 0;
        while ((code >> length) > 1) {
            ++length;
        }
        u(length, 0);
        u(length + 1, code);
    }
    void se(int64_t value) { ue(value > 0 ? 2 * static_cast<uint64_t>(value) - 1 : 2 * static_cast<uint64_t>(-value)); }
    void alignZero()
    {
        while (used_ != 0) {
            bit(0);
        }
    }
    void trailing()
    {
        bit(1);
        alignZero();
    }
    void byte(uint8_t value) { u(8, value); }
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    size_t bitCount() const { return bytes_.size() * 8 - (used_ != 0 ? 8 - used_ : 0); }
    // Bit strings as the standard's tables write them: "0001" and the like.
    void bits(const char* text)
    {
        for (; *text != 0; ++text) {
            bit(*text == '1' ? 1 : 0);
        }
    }

private:
    void bit(uint32_t b)
    {
        if (used_ == 0) {
            bytes_.push_back(0);
        }
        if (b) {
            bytes_.back() |= static_cast<uint8_t>(0x80 >> used_);
        }
        used_ = (used_ + 1) % 8;
    }
    std::vector<uint8_t> bytes_;
    uint32_t used_ = 0;
};

// Start code, header byte and the escaped RBSP.
inline std::vector<uint8_t> Nal(uint8_t nalRefIdc, uint8_t type, const std::vector<uint8_t>& rbsp)
{
    std::vector<uint8_t> out = {0, 0, 0, 1, static_cast<uint8_t>((nalRefIdc << 5) | type)};
    int zeros = 0;
    for (uint8_t b : rbsp) {
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

inline std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

struct ScalingListSpec {
    bool present = false;
    std::vector<int32_t> deltas;  // delta_scale values as written
};

struct SpsParams {
    uint32_t profile_idc = 66;
    uint32_t constraint_flags = 0;  // constraint_set0..3 in bits 3..0
    uint32_t reserved4 = 0;
    uint32_t level_idc = 30;
    uint32_t seq_parameter_set_id = 0;
    uint32_t chroma_format_idc = 1;
    uint32_t bit_depth_luma_minus8 = 0;
    uint32_t bit_depth_chroma_minus8 = 0;
    uint32_t transform_bypass = 0;
    bool scaling_matrix_present = false;
    ScalingListSpec scaling[8];
    uint32_t log2_max_frame_num_minus4 = 0;
    uint32_t pic_order_cnt_type = 2;
    uint32_t log2_max_pic_order_cnt_lsb_minus4 = 2;
    uint32_t delta_pic_order_always_zero_flag = 0;
    int32_t offset_for_non_ref_pic = 0;
    int32_t offset_for_top_to_bottom_field = 0;
    std::vector<int32_t> offset_for_ref_frame;
    uint32_t num_ref_frames = 1;
    uint32_t gaps_in_frame_num_allowed = 0;
    uint32_t width_mbs = 1;
    uint32_t height_map_units = 1;
    uint32_t frame_mbs_only_flag = 1;
    uint32_t direct_8x8_inference_flag = 1;
    bool cropping = false;
    uint32_t crop[4] = {0, 0, 0, 0};  // left, right, top, bottom
    bool vui = false;
    uint32_t vui_time_scale = 60;
    bool vui_nal_hrd = false;
    uint32_t hrd_cpb_cnt_minus1 = 0;
    bool truncate = false;  // leaves out everything after frame_mbs_only_flag
};

struct PpsParams {
    uint32_t pic_parameter_set_id = 0;
    uint32_t seq_parameter_set_id = 0;
    uint32_t entropy_coding_mode_flag = 0;
    uint32_t bottom_field_pic_order_in_frame_present_flag = 0;
    uint32_t num_slice_groups_minus1 = 0;
    uint32_t slice_group_map_type = 0;
    std::vector<uint32_t> run_length_minus1;
    std::vector<std::pair<uint32_t, uint32_t>> rectangles;  // top_left, bottom_right
    uint32_t slice_group_change_direction_flag = 0;
    uint32_t slice_group_change_rate_minus1 = 0;
    std::vector<uint32_t> slice_group_id;  // map type 6
    uint32_t num_ref_idx_l0_default_active_minus1 = 0;
    uint32_t num_ref_idx_l1_default_active_minus1 = 0;
    uint32_t weighted_pred_flag = 0;
    uint32_t weighted_bipred_idc = 0;
    int32_t pic_init_qp_minus26 = 0;
    int32_t pic_init_qs_minus26 = 0;
    int32_t chroma_qp_index_offset = 0;
    uint32_t deblocking_filter_control_present_flag = 1;
    uint32_t constrained_intra_pred_flag = 0;
    uint32_t redundant_pic_cnt_present_flag = 0;
    bool trailing = false;  // transform_8x8_mode_flag and what follows
    uint32_t transform_8x8_mode_flag = 0;
    int32_t second_chroma_qp_index_offset = 0;
};

struct Mmco {
    uint32_t op;
    uint32_t a = 0;  // difference_of_pic_nums_minus1, long_term_pic_num, max_long_term_frame_idx_plus1 or long_term_frame_idx
    uint32_t b = 0;  // long_term_frame_idx of operation 3
};

struct Weight {
    bool luma = false;
    int32_t lumaWeight = 0, lumaOffset = 0;
    bool chroma = false;
    int32_t chromaWeight[2] = {0, 0}, chromaOffset[2] = {0, 0};
};

struct SliceParams {
    uint8_t nal_unit_type = 5;
    uint8_t nal_ref_idc = 3;
    uint32_t first_mb_in_slice = 0;
    uint32_t slice_type = 7;  // I, all slices of the picture
    uint32_t pic_parameter_set_id = 0;
    uint32_t frame_num = 0;
    uint32_t idr_pic_id = 0;
    uint32_t pic_order_cnt_lsb = 0;
    int32_t delta_pic_order_cnt_bottom = 0;
    int32_t delta_pic_order_cnt[2] = {0, 0};
    uint32_t redundant_pic_cnt = 0;
    bool override = false;
    uint32_t num_ref_idx_l0_active_minus1 = 0;
    std::vector<std::pair<uint32_t, uint32_t>> reordering;  // (idc, value); idc 3 is added
    bool reorderingFlag = false;
    uint32_t luma_log2_weight_denom = 0;
    uint32_t chroma_log2_weight_denom = 0;
    std::vector<Weight> weights;
    uint32_t no_output_of_prior_pics_flag = 0;
    uint32_t long_term_reference_flag = 0;
    bool adaptive = false;
    std::vector<Mmco> mmco;  // operation 0 is added
    uint32_t cabac_init_idc = 0;
    int32_t slice_qp_delta = 0;
    uint32_t disable_deblocking_filter_idc = 0;
    int32_t slice_alpha_c0_offset_div2 = 0;
    int32_t slice_beta_offset_div2 = 0;
    uint32_t slice_group_change_cycle = 0;
    uint32_t mbCount = 0;  // macroblocks of slice data; 0: up to the end of the picture
    uint8_t pcmValue = 128;
    std::vector<uint8_t> pcmSamples;  // when set, the I_PCM samples (384 per macroblock, repeated)
    std::function<void(BitWriter&)> sliceData;  // when set, writes the slice data instead
};

inline void WriteScalingList(BitWriter& w, const ScalingListSpec& list)
{
    for (int32_t delta : list.deltas) {
        w.se(delta);
    }
}

inline std::vector<uint8_t> SpsNal(const SpsParams& p)
{
    BitWriter w;
    w.u(8, p.profile_idc);
    w.u(4, p.constraint_flags);
    w.u(4, p.reserved4);
    w.u(8, p.level_idc);
    w.ue(p.seq_parameter_set_id);
    if (p.profile_idc == 100) {
        w.ue(p.chroma_format_idc);
        w.ue(p.bit_depth_luma_minus8);
        w.ue(p.bit_depth_chroma_minus8);
        w.u(1, p.transform_bypass);
        w.u(1, p.scaling_matrix_present);
        if (p.scaling_matrix_present) {
            for (const ScalingListSpec& list : p.scaling) {
                w.u(1, list.present);
                if (list.present) {
                    WriteScalingList(w, list);
                }
            }
        }
    }
    w.ue(p.log2_max_frame_num_minus4);
    w.ue(p.pic_order_cnt_type);
    if (p.pic_order_cnt_type == 0) {
        w.ue(p.log2_max_pic_order_cnt_lsb_minus4);
    } else if (p.pic_order_cnt_type == 1) {
        w.u(1, p.delta_pic_order_always_zero_flag);
        w.se(p.offset_for_non_ref_pic);
        w.se(p.offset_for_top_to_bottom_field);
        w.ue(p.offset_for_ref_frame.size());
        for (int32_t offset : p.offset_for_ref_frame) {
            w.se(offset);
        }
    }
    w.ue(p.num_ref_frames);
    w.u(1, p.gaps_in_frame_num_allowed);
    w.ue(p.width_mbs - 1);
    w.ue(p.height_map_units - 1);
    w.u(1, p.frame_mbs_only_flag);
    if (p.truncate) {
        return Nal(3, 7, w.bytes());
    }
    if (!p.frame_mbs_only_flag) {
        w.u(1, 0);
    }
    w.u(1, p.direct_8x8_inference_flag);
    w.u(1, p.cropping);
    if (p.cropping) {
        for (uint32_t c : p.crop) {
            w.ue(c);
        }
    }
    w.u(1, p.vui);
    if (p.vui) {
        w.u(1, 0);  // aspect ratio
        w.u(1, 0);  // overscan
        w.u(1, 0);  // video signal type
        w.u(1, 0);  // chroma location
        w.u(1, 1);  // timing
        w.u(32, 1);
        w.u(32, p.vui_time_scale);
        w.u(1, 1);
        w.u(1, p.vui_nal_hrd);
        if (p.vui_nal_hrd) {
            w.ue(p.hrd_cpb_cnt_minus1);
            w.u(4, 1);
            w.u(4, 2);
            for (uint32_t i = 0; i <= p.hrd_cpb_cnt_minus1 && i < 40; ++i) {
                w.ue(1000);
                w.ue(2000);
                w.u(1, 0);
            }
            w.u(5, 23);
            w.u(5, 23);
            w.u(5, 23);
            w.u(5, 24);
        }
        w.u(1, 0);  // VCL HRD
        if (p.vui_nal_hrd) {
            w.u(1, 0);  // low delay
        }
        w.u(1, 0);  // pic_struct_present_flag
        w.u(1, 0);  // bitstream restriction
    }
    w.trailing();
    return Nal(3, 7, w.bytes());
}

inline std::vector<uint8_t> PpsNal(const PpsParams& p)
{
    BitWriter w;
    w.ue(p.pic_parameter_set_id);
    w.ue(p.seq_parameter_set_id);
    w.u(1, p.entropy_coding_mode_flag);
    w.u(1, p.bottom_field_pic_order_in_frame_present_flag);
    w.ue(p.num_slice_groups_minus1);
    if (p.num_slice_groups_minus1 > 0) {
        w.ue(p.slice_group_map_type);
        if (p.slice_group_map_type == 0) {
            for (uint32_t run : p.run_length_minus1) {
                w.ue(run);
            }
        } else if (p.slice_group_map_type == 2) {
            for (const auto& rect : p.rectangles) {
                w.ue(rect.first);
                w.ue(rect.second);
            }
        } else if (p.slice_group_map_type >= 3 && p.slice_group_map_type <= 5) {
            w.u(1, p.slice_group_change_direction_flag);
            w.ue(p.slice_group_change_rate_minus1);
        } else if (p.slice_group_map_type == 6) {
            w.ue(p.slice_group_id.size() - 1);
            uint32_t groups = p.num_slice_groups_minus1 + 1;
            uint32_t bits = groups > 4 ? 3 : groups > 2 ? 2 : 1;
            for (uint32_t id : p.slice_group_id) {
                w.u(bits, id);
            }
        }
    }
    w.ue(p.num_ref_idx_l0_default_active_minus1);
    w.ue(p.num_ref_idx_l1_default_active_minus1);
    w.u(1, p.weighted_pred_flag);
    w.u(2, p.weighted_bipred_idc);
    w.se(p.pic_init_qp_minus26);
    w.se(p.pic_init_qs_minus26);
    w.se(p.chroma_qp_index_offset);
    w.u(1, p.deblocking_filter_control_present_flag);
    w.u(1, p.constrained_intra_pred_flag);
    w.u(1, p.redundant_pic_cnt_present_flag);
    if (p.trailing) {
        w.u(1, p.transform_8x8_mode_flag);
        w.u(1, 0);  // no scaling matrix
        w.se(p.second_chroma_qp_index_offset);
    }
    w.trailing();
    return Nal(3, 8, w.bytes());
}

inline std::vector<uint8_t> SeiNal(uint32_t payloadType, const std::vector<uint8_t>& payload)
{
    BitWriter w;
    for (uint32_t t = payloadType; ; t -= 255) {
        if (t < 255) {
            w.byte(static_cast<uint8_t>(t));
            break;
        }
        w.byte(0xFF);
    }
    w.byte(static_cast<uint8_t>(payload.size()));
    for (uint8_t b : payload) {
        w.byte(b);
    }
    w.trailing();
    return Nal(0, 6, w.bytes());
}

inline uint32_t BitLength(uint32_t n)
{
    uint32_t bits = 0;
    while (n >> bits) {
        ++bits;
    }
    return bits;
}

inline std::vector<uint8_t> SliceNal(const SliceParams& s, const SpsParams& sps, const PpsParams& pps)
{
    BitWriter w;
    const uint32_t type = s.slice_type % 5;
    w.ue(s.first_mb_in_slice);
    w.ue(s.slice_type);
    w.ue(s.pic_parameter_set_id);
    w.u(sps.log2_max_frame_num_minus4 + 4, s.frame_num);
    if (s.nal_unit_type == 5) {
        w.ue(s.idr_pic_id);
    }
    if (sps.pic_order_cnt_type == 0) {
        w.u(sps.log2_max_pic_order_cnt_lsb_minus4 + 4, s.pic_order_cnt_lsb);
        if (pps.bottom_field_pic_order_in_frame_present_flag) {
            w.se(s.delta_pic_order_cnt_bottom);
        }
    }
    if (sps.pic_order_cnt_type == 1 && !sps.delta_pic_order_always_zero_flag) {
        w.se(s.delta_pic_order_cnt[0]);
        if (pps.bottom_field_pic_order_in_frame_present_flag) {
            w.se(s.delta_pic_order_cnt[1]);
        }
    }
    if (pps.redundant_pic_cnt_present_flag) {
        w.ue(s.redundant_pic_cnt);
    }
    if (type == 1) {
        w.u(1, 0);  // direct_spatial_mv_pred_flag
    }
    if (type == 0 || type == 1 || type == 3) {
        w.u(1, s.override);
        if (s.override) {
            w.ue(s.num_ref_idx_l0_active_minus1);
        }
    }
    if (type != 2 && type != 4) {
        w.u(1, s.reorderingFlag);
        if (s.reorderingFlag) {
            for (const auto& [idc, value] : s.reordering) {
                w.ue(idc);
                if (idc < 3) {
                    w.ue(value);
                }
            }
            w.ue(3);
        }
    }
    if (pps.weighted_pred_flag && (type == 0 || type == 3)) {
        w.ue(s.luma_log2_weight_denom);
        w.ue(s.chroma_log2_weight_denom);
        uint32_t active = s.override ? s.num_ref_idx_l0_active_minus1 + 1 : pps.num_ref_idx_l0_default_active_minus1 + 1;
        for (uint32_t i = 0; i < active; ++i) {
            Weight wt = i < s.weights.size() ? s.weights[i] : Weight{};
            w.u(1, wt.luma);
            if (wt.luma) {
                w.se(wt.lumaWeight);
                w.se(wt.lumaOffset);
            }
            w.u(1, wt.chroma);
            if (wt.chroma) {
                for (int j = 0; j < 2; ++j) {
                    w.se(wt.chromaWeight[j]);
                    w.se(wt.chromaOffset[j]);
                }
            }
        }
    }
    if (s.nal_ref_idc != 0) {
        if (s.nal_unit_type == 5) {
            w.u(1, s.no_output_of_prior_pics_flag);
            w.u(1, s.long_term_reference_flag);
        } else {
            w.u(1, s.adaptive);
            if (s.adaptive) {
                for (const Mmco& m : s.mmco) {
                    w.ue(m.op);
                    if (m.op == 1 || m.op == 3 || m.op == 2 || m.op == 4 || m.op == 6) {
                        w.ue(m.a);
                    }
                    if (m.op == 3) {
                        w.ue(m.b);
                    }
                }
                w.ue(0);
            }
        }
    }
    if (pps.entropy_coding_mode_flag && type != 2 && type != 4) {
        w.ue(s.cabac_init_idc);
    }
    w.se(s.slice_qp_delta);
    if (type == 3 || type == 4) {
        if (type == 3) {
            w.u(1, 0);
        }
        w.se(0);
    }
    if (pps.deblocking_filter_control_present_flag) {
        w.ue(s.disable_deblocking_filter_idc);
        if (s.disable_deblocking_filter_idc != 1) {
            w.se(s.slice_alpha_c0_offset_div2);
            w.se(s.slice_beta_offset_div2);
        }
    }
    const uint32_t picSize = sps.width_mbs * sps.height_map_units;
    if (pps.num_slice_groups_minus1 > 0 && pps.slice_group_map_type >= 3 && pps.slice_group_map_type <= 5) {
        uint32_t rate = pps.slice_group_change_rate_minus1 + 1;
        w.u(BitLength((picSize + rate - 1) / rate), s.slice_group_change_cycle);
    }
    // Slice data.
    const uint32_t mbs = s.mbCount != 0 ? s.mbCount : picSize - s.first_mb_in_slice;
    if (s.sliceData) {
        s.sliceData(w);
    } else if (type == 2) {
        size_t next = 0;
        for (uint32_t i = 0; i < mbs; ++i) {
            w.ue(25);  // I_PCM
            w.alignZero();
            for (int k = 0; k < 384; ++k) {
                if (s.pcmSamples.empty()) {
                    w.byte(s.pcmValue);
                } else {
                    w.byte(s.pcmSamples[next++ % s.pcmSamples.size()]);
                }
            }
        }
    } else {
        w.ue(mbs);  // mb_skip_run
    }
    w.trailing();
    return Nal(s.nal_ref_idc, s.nal_unit_type, w.bytes());
}

// SPS, PPS and the first picture's slice (an IDR I_PCM picture by default).
inline std::vector<uint8_t> FirstAccessUnit(const SpsParams& sps, const PpsParams& pps,
                                            const SliceParams& slice = SliceParams{})
{
    return Concat({SpsNal(sps), PpsNal(pps), SliceNal(slice, sps, pps)});
}

}  // namespace h264test
