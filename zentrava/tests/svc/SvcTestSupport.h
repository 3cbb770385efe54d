// The scalable-video tests' encoder fixture: parameters of one to three layers, pictures of the
// test sequence coded through the spatial layer encoder, and x264's log collected.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "qlMedia/svc/x264_spatial.h"
#include "support/EncoderTestSupport.h"

namespace svctest {

struct Layer {
    int width;
    int height;
    int kbps;
};

// Collects the log lines of the encoders.
inline void CollectLog(void* lines, int level, const char* format, va_list arguments)
{
    char text[512];
    std::vsnprintf(text, sizeof(text), format, arguments);
    static_cast<std::vector<std::string>*>(lines)->push_back(std::to_string(level) + " " + text);
}

class SvcEncoderTest : public testing::Test {
protected:
    void TearDown() override { x264_encoder_spatial_close(m_handle); }

    x264_svc_param_t Parameters(const std::vector<Layer>& layers)
    {
        x264_svc_param_t param;
        x264_svc_param_default(&param);
        x264_param_default_preset(&param.param, "ultrafast", "zerolatency");
        param.param.i_threads = 1;
        param.param.i_width = layers.back().width;
        param.param.i_height = layers.back().height;
        param.param.i_fps_num = 30;
        param.param.i_fps_den = 1;
        param.param.i_keyint_max = X264_KEYINT_MAX_INFINITE;
        param.param.rc.i_rc_method = X264_RC_ABR;
        param.param.rc.i_bitrate = layers.back().kbps;
        param.param.rc.i_vbv_max_bitrate = layers.back().kbps;
        param.param.rc.i_vbv_buffer_size = layers.back().kbps / 10;
        param.param.pf_log = &CollectLog;
        param.param.p_log_private = &m_log;
        param.param.i_log_level = X264_LOG_INFO;
        param.i_spatial_layers = static_cast<int>(layers.size());
        for (std::size_t i = 0; i < layers.size() && layers.size() > 1; ++i) {
            param.spatial_layer[i] = x264_spatial_layer_t{layers[i].width, layers[i].height, i == 0 ? 0 : 1,
                                                          layers[i].kbps, layers[i].kbps, layers[i].kbps / 10};
        }
        return param;
    }

    // Codes picture index of the test sequence at the top layer's size.
    int Encode(int width, int height, unsigned index, bool key, x264_nal_t** nals, int* count)
    {
        m_frame.reset(Quellin::test::MakeTestFrame(qlVideo::qlI420, static_cast<unsigned>(width),
                                                   static_cast<unsigned>(height), index, index));
        x264_svc_picture_t in{};
        x264_picture_init(&in.pic);
        in.pic.i_type = key ? X264_TYPE_IDR : X264_TYPE_AUTO;
        in.pic.i_pts = index;
        in.pic.img.i_csp = X264_CSP_I420;
        in.pic.img.i_plane = 3;
        for (unsigned p = 0; p < 3; ++p) {
            in.pic.img.plane[p] = m_frame->getPlane(p);
            in.pic.img.i_stride[p] = static_cast<int>(m_frame->getPlanePitch(p));
        }
        in.i_width = width;
        in.i_height = height;
        x264_svc_picture_t out{};
        x264_picture_init(&out.pic);
        const int size = x264_encoder_spatial_encode(m_handle, nals, count, &in, &out);
        m_outputType = out.pic.i_type;
        m_temporalId = out.i_temporal_id;
        return size;
    }

    struct FrameDeleter {
        void operator()(Quellin::test::CTestFrame* frame) const { frame->Release(); }
    };

    std::vector<std::string> m_log;
    x264_svc_encoder_t* m_handle = nullptr;
    std::unique_ptr<Quellin::test::CTestFrame, FrameDeleter> m_frame;
    int m_outputType = 0;
    int m_temporalId = 0;
};

}  // namespace svctest
