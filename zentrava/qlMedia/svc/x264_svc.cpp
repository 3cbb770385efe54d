#include "qlMedia/svc/x264_svc.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

void x264_svc_param_default(x264_svc_param_t* param)
{
    std::memset(param, 0, sizeof(*param));
    x264_param_default(&param->param);
    param->i_temporal_layers = 1;
    param->i_spatial_layers = 1;
}

int x264_svc_param_parse(x264_svc_param_t* param, const char* name, const char* value)
{
    if (param == nullptr || name == nullptr) {
        return X264_PARAM_BAD_NAME;
    }
    if (std::strcmp(name, "temporal") != 0) {
        return x264_param_parse(&param->param, name, value);
    }
    if (value == nullptr) {
        return X264_PARAM_BAD_VALUE;
    }
    char* end = nullptr;
    errno = 0;
    const long layers = std::strtol(value, &end, 0);
    if (end == value || *end != '\0' || errno != 0 || layers < INT_MIN || layers > INT_MAX) {
        return X264_PARAM_BAD_VALUE;
    }
    param->i_temporal_layers = static_cast<int>(layers);
    return 0;
}

void x264_svc_log(const x264_svc_encoder_t* encoder, int level, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    if (encoder == nullptr || encoder->pf_log == nullptr) {
        const char* name = "unknown";
        switch (level) {
        case X264_LOG_ERROR:
            name = "error";
            break;
        case X264_LOG_WARNING:
            name = "warning";
            break;
        case X264_LOG_INFO:
            name = "info";
            break;
        case X264_LOG_DEBUG:
            name = "debug";
            break;
        default:
            break;
        }
        std::fprintf(stderr, "x264 [%s]: ", name);
        std::vfprintf(stderr, format, arguments);
    } else if (level <= encoder->i_log_level) {
        encoder->pf_log(encoder->p_log_private, level, format, arguments);
    }
    va_end(arguments);
}
