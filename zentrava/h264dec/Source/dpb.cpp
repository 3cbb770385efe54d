#include "h264dec/Source/dpb.h"

#include "h264dec/Source/context.h"

uint32_t CalculateDPBSize(uint32_t frameMbs, uint32_t frames)
{
    return (frameMbs * 384 + kBorderBytesPerFrame) * frames;
}
