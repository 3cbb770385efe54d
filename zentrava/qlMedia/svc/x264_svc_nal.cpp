#include "qlMedia/svc/x264_svc_nal.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kScalabilityInfoPayload = 24;

// Divides in single precision, widens to double, adds 0.5 and truncates.
uint32_t RoundedQuotient(uint32_t rate, float divisor)
{
    const float quotient = static_cast<float>(rate) / divisor;
    return static_cast<uint32_t>(static_cast<double>(quotient) + 0.5);
}

// The settings the SEI reports for spatial layer d, read from encoder d.
struct LayerInfo {
    uint32_t kbps;
    int width;
    int height;
};

LayerInfo InfoOf(const x264_svc_encoder_t* layer, int d, int spatialLayers)
{
    if (spatialLayers >= 2) {
        const x264_spatial_layer_t& settings = layer->spatial_layer[d];
        return LayerInfo{static_cast<uint32_t>(settings.i_bitrate), settings.i_width, settings.i_height};
    }
    x264_param_t param;
    x264_encoder_parameters(layer->h, &param);
    return LayerInfo{static_cast<uint32_t>(param.rc.i_bitrate), param.i_width, param.i_height};
}

}  // namespace

std::size_t x264_scalable_nal_size(std::size_t rbspSize)
{
    return 4 + 4 + rbspSize + rbspSize / 2 + 3;
}

int x264_scalable_nal_encode(const x264_svc_encoder_t* h, uint8_t* destination, x264_nal_t* nal, int idr_flag,
                             int no_inter_layer_pred_flag, int use_ref_base_pic_flag, int discardable_flag,
                             int output_flag, int priority_id, int dependency_id, int quality_id, int temporal_id)
{
    const bool annexb = h == nullptr || h->stream.b_annexb;
    uint8_t* out = destination;
    if (annexb) {
        if (nal->b_long_startcode) {
            *out++ = 0;
        }
        *out++ = 0;
        *out++ = 0;
        *out++ = 1;
    } else {
        out += 4;  // the length, once known
    }
    uint8_t* const header = out;
    *out++ = static_cast<uint8_t>((nal->i_ref_idc & 3) << 5 | (nal->i_type & 0x1F));
    if (nal->i_type == SVC_NAL_PREFIX || nal->i_type == SVC_NAL_SLICE_EXTENSION) {
        *out++ = static_cast<uint8_t>(0x80 | (idr_flag & 1) << 6 | (priority_id & 0x3F));
        *out++ = static_cast<uint8_t>((no_inter_layer_pred_flag & 1) << 7 | (dependency_id & 7) << 4 | (quality_id & 0xF));
        *out++ = static_cast<uint8_t>((temporal_id & 7) << 5 | (use_ref_base_pic_flag & 1) << 4 |
                                      (discardable_flag & 1) << 3 | (output_flag & 1) << 2 | 3);
    }
    // Emulation prevention over the payload; the header bytes are never zero.
    unsigned zeros = 0;
    const uint8_t* rbsp = nal->p_payload;
    const uint8_t* const end = rbsp + std::max(nal->i_payload, 0);
    while (rbsp < end) {
        if (zeros == 0) {
            // Up to the next zero byte nothing needs a 03.
            const void* zero = std::memchr(rbsp, 0, static_cast<std::size_t>(end - rbsp));
            const uint8_t* stop = zero != nullptr ? static_cast<const uint8_t*>(zero) : end;
            std::memcpy(out, rbsp, static_cast<std::size_t>(stop - rbsp));
            out += stop - rbsp;
            rbsp = stop;
            if (rbsp == end) {
                break;
            }
        }
        if (zeros >= 2 && *rbsp <= 3) {
            *out++ = 3;
            zeros = 0;
        }
        zeros = *rbsp == 0 ? zeros + 1 : 0;
        *out++ = *rbsp++;
    }
    if (zeros > 0) {
        *out++ = 3;  // an RBSP that ends in a zero byte (cabac_zero_word) gets a final 03
    }
    if (!annexb) {
        const auto length = static_cast<uint32_t>(out - header);
        destination[0] = static_cast<uint8_t>(length >> 24);
        destination[1] = static_cast<uint8_t>(length >> 16);
        destination[2] = static_cast<uint8_t>(length >> 8);
        destination[3] = static_cast<uint8_t>(length);
    }
    nal->i_payload = static_cast<int>(out - destination);
    nal->p_payload = destination;
    return nal->i_payload;
}

void x264_prefix_write(const x264_svc_encoder_t* h, svc::BitWriter& bs)
{
    if (h->i_nal_ref_idc != 0) {
        bs.flag(false);  // store_ref_base_pic_flag
        bs.flag(false);  // additional_prefix_nal_unit_extension_flag
    }
    bs.trailing();
}

void x264_subset_sps_write(svc::BitWriter& bs, const svc::Sps& sps)
{
    svc::WriteSpsData(bs, sps, true);
    // seq_parameter_set_svc_extension
    bs.flag(false);  // inter_layer_deblocking_filter_control_present_flag
    bs.u(2, 0);      // extended_spatial_scalability_idc
    if (sps.chroma_format_idc == 1 || sps.chroma_format_idc == 2) {
        bs.flag(false);  // chroma_phase_x_plus1_flag
    }
    if (sps.chroma_format_idc == 1) {
        bs.u(2, 0);  // chroma_phase_y_plus1
    }
    bs.flag(false);  // seq_tcoeff_level_prediction_flag
    bs.flag(true);   // slice_header_restriction_flag
    bs.flag(false);  // svc_vui_parameters_present_flag
    bs.flag(false);  // additional_extension2_flag
    bs.trailing();
}

uint32_t x264_svc_rate_code(uint32_t bitsPerSecond)
{
    static const struct {
        float divisor;
        uint32_t exponent;
    } kSteps[] = {{100.0f, 0x0000}, {1000.0f, 0x4000}, {10000.0f, 0x8000}, {100000.0f, 0xC000}};
    for (const auto& step : kSteps) {
        const uint32_t mantissa = RoundedQuotient(bitsPerSecond, step.divisor);
        if (mantissa < 16384) {
            return step.exponent | mantissa;
        }
    }
    return 0xFFFF;
}

void x264_sei_scalability_information_write(const x264_svc_encoder_t* h, svc::BitWriter& bs)
{
    const int temporal = h->i_temporal_layers > 0 ? h->i_temporal_layers : 1;
    const int spatial = h->i_spatial_layers > 0 ? h->i_spatial_layers : 1;
    x264_param_t base;
    x264_encoder_parameters(h->h, &base);

    std::vector<uint8_t> payload;
    svc::BitWriter w(payload);
    w.flag(false);  // temporal_id_nesting_flag
    w.flag(false);  // priority_layer_info_present_flag
    w.flag(false);  // priority_id_setting_flag
    w.ue(static_cast<uint32_t>(temporal * spatial - 1));
    for (int t = 0; t < temporal; ++t) {
        for (int d = 0; d < spatial; ++d) {
            const x264_svc_encoder_t* layer = d == 0 ? h : h->slave[d - 1];
            const LayerInfo info = InfoOf(layer != nullptr ? layer : h, d, spatial);
            w.ue(static_cast<uint32_t>(t * spatial + d));  // layer_id
            w.u(6, 0);                                      // priority_id
            w.flag(false);                                  // discardable_flag
            w.u(3, static_cast<uint32_t>(d));               // dependency_id
            w.u(4, 0);                                      // quality_id
            w.u(3, static_cast<uint32_t>(t));               // temporal_id
            // sub_pic_layer, sub_region_layer, iroi_division_info_present, profile_level_info_present:
            // 0; bitrate, frame rate and frame size info present: 1; layer dependency, parameter
            // sets and bitstream restriction info, exact inter-layer prediction, layer conversion
            // and layer output: 0.
            w.u(4, 0);
            w.u(3, 7);
            w.u(6, 0);
            const uint32_t code = x264_svc_rate_code(info.kbps * 1000u / static_cast<uint32_t>(temporal));
            w.u(16, code);  // avg_bitrate
            w.u(16, code);  // max_bitrate_layer
            w.u(16, code);  // max_bitrate_layer_representation
            w.u(16, 100);   // max_bitrate_calc_window
            w.u(2, 1);      // constant_frm_rate_idc
            uint32_t frameRate = 0;
            if (base.i_fps_den != 0) {
                float rate = static_cast<float>(base.i_fps_num) / static_cast<float>(base.i_fps_den);
                rate /= temporal == 4 ? static_cast<float>(1 << (3 - t)) : static_cast<float>(temporal);
                const float scaled = 256.0f * rate;
                frameRate = scaled >= 65535.0f ? 0xFFFF : static_cast<uint32_t>(scaled);
            }
            w.u(16, frameRate);  // avg_frm_rate
            w.ue(static_cast<uint32_t>(info.width > 0 ? (info.width + 15) / 16 - 1 : 0));    // frm_width_in_mbs_minus1
            w.ue(static_cast<uint32_t>(info.height > 0 ? (info.height + 15) / 16 - 1 : 0));  // frm_height_in_mbs_minus1
            w.ue(0);  // layer_dependency_info_src_layer_id_delta
            w.ue(0);  // parameter_sets_info_src_layer_id_delta
        }
    }
    if (!w.aligned()) {
        w.trailing();
    }
    // sei_message: payloadType and payloadSize in bytes of 255 and a last one.
    for (uint32_t type = kScalabilityInfoPayload; ; type -= 255) {
        bs.u(8, type >= 255 ? 255 : type);
        if (type < 255) {
            break;
        }
    }
    for (std::size_t size = payload.size(); ; size -= 255) {
        bs.u(8, static_cast<uint32_t>(size >= 255 ? 255 : size));
        if (size < 255) {
            break;
        }
    }
    bs.bytes(payload.data(), payload.size());
    bs.trailing();
}
