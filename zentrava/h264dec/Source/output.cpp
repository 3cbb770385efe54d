#include "h264dec/Source/output.h"

#include <cstring>

#include "h264dec/Source/context.h"

namespace {

struct Window {
    uint32_t left, right, top, bottom;  // in 4:2:0 chroma samples
};

Window CropWindow(const StorablePicture* pic)
{
    if (!pic->frame_cropping_flag) {
        return {0, 0, 0, 0};
    }
    return {pic->frame_crop_left_offset, pic->frame_crop_right_offset, pic->frame_crop_top_offset,
            pic->frame_crop_bottom_offset};
}

// Copies rows [y0, y1) and columns [x0, x1) of a plane, packed.
uint8_t* CopyPlane(uint8_t* dst, const uint8_t* plane, uint32_t stride, uint32_t x0, uint32_t x1, uint32_t y0,
                   uint32_t y1)
{
    for (uint32_t y = y0; y < y1; ++y) {
        std::memcpy(dst, plane + y * stride + x0, x1 - x0);
        dst += x1 - x0;
    }
    return dst;
}

void FillPictureInfo(KMRB_H264_PictureInfo* info, uint32_t sliceType, uint32_t structure, uint32_t idrFlag,
                     uint32_t frameNum, int32_t framePoc, uint32_t lastQp)
{
    info->sliceType = sliceType;
    info->structure = structure;
    info->idrFlag = idrFlag;
    info->frameNum = frameNum;
    info->framePoc = framePoc;
    info->lastQp = lastQp;
}

bool MayOutput(H264DecContext* ctx, const StorablePicture* pic)
{
    return pic != nullptr && pic->imgY != nullptr && !pic->non_existing && ctx->out != nullptr &&
           ctx->out->pictureCount != 1;
}

}  // namespace

void write_frame_bufs(H264DecContext* ctx, StorablePicture* pic)
{
    const PictureGeometry& geo = ctx->geo;
    Window crop = CropWindow(pic);
    uint8_t* dst = ctx->out->copyBuffer;
    dst = CopyPlane(dst, pic->imgY, geo.lumaStride, 2 * crop.left, geo.width - 2 * crop.right, 2 * crop.top,
                    geo.height - 2 * crop.bottom);
    uint32_t x0 = crop.left;
    uint32_t x1 = geo.widthCr - crop.right;
    uint32_t y0 = crop.top;
    uint32_t y1 = geo.heightCr - crop.bottom;
    if (ctx->options.copyLayout == 0) {
        dst = CopyPlane(dst, pic->imgU, geo.chromaStride, x0, x1, y0, y1);
        CopyPlane(dst, pic->imgV, geo.chromaStride, x0, x1, y0, y1);
        return;
    }
    if (geo.height < 2) {
        return;
    }
    for (uint32_t y = y0; y < y1; ++y) {
        const uint8_t* u = pic->imgU + y * geo.chromaStride;
        const uint8_t* v = pic->imgV + y * geo.chromaStride;
        for (uint32_t x = x0; x < x1; ++x) {
            *dst++ = u[x];
            *dst++ = v[x];
        }
    }
}

void write_out_picture(H264DecContext* ctx, KMRB_H264_PictureInfo* /*info*/, StorablePicture* pic)
{
    KMRB_H264_OutArgs* out = ctx->out;
    if (out->copyBuffer != nullptr) {
        write_frame_bufs(ctx, pic);
    }
    if (out->displayCallback == nullptr) {
        return;
    }
    const PictureGeometry& geo = ctx->geo;
    Window crop = CropWindow(pic);
    uint8_t* y = pic->imgY + 2 * crop.top * geo.lumaStride + 2 * crop.left;
    uint8_t* u = pic->imgU + crop.top * geo.chromaStride + crop.left;
    uint8_t* v = pic->imgV + crop.top * geo.chromaStride + crop.left;
    uint16_t width = static_cast<uint16_t>(geo.width - 2 * (crop.left + crop.right));
    uint16_t height = static_cast<uint16_t>(geo.height - 2 * (crop.top + crop.bottom));
    out->displayCallback(out->callbackUser, y, u, v, geo.lumaStride, geo.chromaStride, width, height);
}

void write_stored_frame(H264DecContext* ctx, FrameStore* fs)
{
    StorablePicture* pic = fs->frame;
    if (!MayOutput(ctx, pic)) {
        return;
    }
    KMRB_H264_OutArgs* out = ctx->out;
    out->pictureCount = 1;
    FillPictureInfo(&out->picture, fs->slice_type, fs->structure, fs->idr_flag, fs->frame_num, fs->frame_poc, fs->qp);
    out->outputReference = fs->is_reference != 0;
    write_out_picture(ctx, &out->picture, pic);
}

void direct_output(H264DecContext* ctx, StorablePicture* pic)
{
    if (!MayOutput(ctx, pic)) {
        return;
    }
    KMRB_H264_OutArgs* out = ctx->out;
    out->pictureCount = 1;
    FillPictureInfo(&out->picture, pic->slice_type, pic->structure, pic->idr_flag, pic->frame_num, pic->frame_poc,
                    pic->qp);
    write_out_picture(ctx, &out->picture, pic);
}
