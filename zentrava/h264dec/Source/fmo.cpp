#include "h264dec/Source/fmo.h"

#include <cstring>

#include "h264dec/Source/context.h"

namespace {

void FmoGenerateType0MapUnitMap(H264DecContext* ctx, const pic_parameter_set_rbsp_t* pps, uint32_t size)
{
    uint8_t* map = ctx->MapUnitToSliceGroupMap;
    uint64_t i = 0;
    do {
        for (uint32_t g = 0; g <= pps->num_slice_groups_minus1 && i < size; ++g) {
            for (uint64_t j = 0; j <= pps->run_length_minus1[g] && i + j < size; ++j) {
                map[i + j] = static_cast<uint8_t>(g);
            }
            i += uint64_t{pps->run_length_minus1[g]} + 1;
        }
    } while (i < size);
}

void FmoGenerateType1MapUnitMap(H264DecContext* ctx, const pic_parameter_set_rbsp_t* pps, uint32_t size,
                                uint32_t width)
{
    const uint32_t groups = pps->num_slice_groups_minus1 + 1u;
    for (uint32_t i = 0; i < size; ++i) {
        ctx->MapUnitToSliceGroupMap[i] = static_cast<uint8_t>(((i % width) + (((i / width) * groups) / 2)) % groups);
    }
}

bool FmoGenerateType2MapUnitMap(H264DecContext* ctx, const pic_parameter_set_rbsp_t* pps, uint32_t size,
                                uint32_t width)
{
    uint8_t* map = ctx->MapUnitToSliceGroupMap;
    std::memset(map, pps->num_slice_groups_minus1, size);
    for (int32_t g = pps->num_slice_groups_minus1 - 1; g >= 0; --g) {
        const uint32_t topLeft = pps->top_left[g];
        const uint32_t bottomRight = pps->bottom_right[g];
        const uint32_t xTopLeft = topLeft % width;
        const uint32_t xBottomRight = bottomRight % width;
        // A rectangle must lie inside the picture.
        if (topLeft > bottomRight || bottomRight >= size || xTopLeft > xBottomRight) {
            return false;
        }
        for (uint32_t y = topLeft / width; y <= bottomRight / width; ++y) {
            std::memset(map + y * width + xTopLeft, g, xBottomRight - xTopLeft + 1);
        }
    }
    return true;
}

// Box-out: slice group 0 grows as a spiral from the centre.
void FmoGenerateType3MapUnitMap(H264DecContext* ctx, const pic_parameter_set_rbsp_t* pps, uint32_t size,
                                uint32_t width, uint32_t height, uint32_t unitsInGroup0)
{
    uint8_t* map = ctx->MapUnitToSliceGroupMap;
    std::memset(map, 1, size);
    const int32_t dir = static_cast<int32_t>(pps->slice_group_change_direction_flag);
    const int32_t w = static_cast<int32_t>(width);
    const int32_t h = static_cast<int32_t>(height);
    int32_t x = (w - dir) / 2;
    int32_t y = (h - dir) / 2;
    int32_t leftBound = x;
    int32_t rightBound = x;
    int32_t topBound = y;
    int32_t bottomBound = y;
    int32_t xDir = dir - 1;
    int32_t yDir = dir;
    // The widening box covers the picture within a few rounds of steps per unit.
    for (uint32_t k = 0, steps = 0; k < unitsInGroup0 && steps < 4 * size + 16; ++steps) {
        const bool vacant = map[y * w + x] == 1;
        if (vacant) {
            map[y * w + x] = 0;
        }
        if (xDir == -1 && x == leftBound) {
            leftBound = leftBound - 1 > 0 ? leftBound - 1 : 0;
            x = leftBound;
            xDir = 0;
            yDir = 2 * dir - 1;
        } else if (xDir == 1 && x == rightBound) {
            rightBound = rightBound + 1 < w - 1 ? rightBound + 1 : w - 1;
            x = rightBound;
            xDir = 0;
            yDir = 1 - 2 * dir;
        } else if (yDir == -1 && y == topBound) {
            topBound = topBound - 1 > 0 ? topBound - 1 : 0;
            y = topBound;
            xDir = 1 - 2 * dir;
            yDir = 0;
        } else if (yDir == 1 && y == bottomBound) {
            bottomBound = bottomBound + 1 < h - 1 ? bottomBound + 1 : h - 1;
            y = bottomBound;
            xDir = 2 * dir - 1;
            yDir = 0;
        } else {
            x += xDir;
            y += yDir;
        }
        if (vacant) {
            ++k;
        }
    }
}

// Raster scan (type 4) or wipe in column order (type 5).
void FmoGenerateType5MapUnitMap(H264DecContext* ctx, const pic_parameter_set_rbsp_t* pps, uint32_t size,
                                uint32_t width, uint32_t height, uint32_t unitsInGroup0, bool columns)
{
    const uint32_t dir = pps->slice_group_change_direction_flag;
    const uint32_t upperLeft = dir ? size - unitsInGroup0 : unitsInGroup0;
    uint32_t k = 0;
    if (!columns) {
        for (uint32_t i = 0; i < size; ++i) {
            ctx->MapUnitToSliceGroupMap[i] = static_cast<uint8_t>(i < upperLeft ? dir : 1 - dir);
        }
        return;
    }
    for (uint32_t x = 0; x < width; ++x) {
        for (uint32_t y = 0; y < height; ++y, ++k) {
            ctx->MapUnitToSliceGroupMap[y * width + x] = static_cast<uint8_t>(k < upperLeft ? dir : 1 - dir);
        }
    }
}

}  // namespace

int FmoGenerateMapUnitToSliceGroupMap(H264DecContext* ctx, const pic_parameter_set_rbsp_t* pps,
                                      const seq_parameter_set_rbsp_t* sps)
{
    const uint32_t width = sps->pic_width_in_mbs_minus1 + 1u;
    const uint32_t height = sps->pic_height_in_map_units_minus1 + 1u;
    const uint32_t size = width * height;  // at most 3840, checked with the SPS
    if (pps->num_slice_groups_minus1 == 0) {
        std::memset(ctx->MapUnitToSliceGroupMap, 0, size);
        return 0;
    }
    if (pps->slice_group_map_type == 6 && pps->pic_size_in_map_units_minus1 + 1u != size) {
        ctx->errorFlags |= ERR_SLICE_GROUP_MAP;
        return 0;
    }
    const uint64_t product = uint64_t(ctx->hdr.slice_group_change_cycle < 0 ? 0 : ctx->hdr.slice_group_change_cycle) *
                             (uint64_t{pps->slice_group_change_rate_minus1} + 1);
    const uint32_t unitsInGroup0 = product < size ? static_cast<uint32_t>(product) : size;
    switch (pps->slice_group_map_type) {
    case 0:
        FmoGenerateType0MapUnitMap(ctx, pps, size);
        break;
    case 1:
        FmoGenerateType1MapUnitMap(ctx, pps, size, width);
        break;
    case 2:
        if (!FmoGenerateType2MapUnitMap(ctx, pps, size, width)) {
            ctx->errorFlags |= ERR_SLICE_GROUP_MAP;
        }
        break;
    case 3:
        FmoGenerateType3MapUnitMap(ctx, pps, size, width, height, unitsInGroup0);
        break;
    case 4:
        FmoGenerateType5MapUnitMap(ctx, pps, size, width, height, unitsInGroup0, false);
        break;
    case 5:
        FmoGenerateType5MapUnitMap(ctx, pps, size, width, height, unitsInGroup0, true);
        break;
    case 6:
        std::memcpy(ctx->MapUnitToSliceGroupMap, pps->slice_group_id, size);
        break;
    default:
        ctx->errorFlags |= ERR_SLICE_GROUP_MAP;
        break;
    }
    return 0;
}

int FmoGenerateMbToSliceGroupMap(H264DecContext* ctx, const pic_parameter_set_rbsp_t* pps,
                                 const seq_parameter_set_rbsp_t*)
{
    const uint32_t size = ctx->geo.PicSizeInMbs <= kMaxFrameMbs ? uint32_t{ctx->geo.PicSizeInMbs} : kMaxFrameMbs;
    if (pps->num_slice_groups_minus1 > 0) {
        std::memcpy(ctx->MbToSliceGroupMap, ctx->MapUnitToSliceGroupMap, size);
    } else {
        std::memset(ctx->MbToSliceGroupMap, 0, size);
    }
    return 0;
}

int FmoInit(H264DecContext* ctx, const pic_parameter_set_rbsp_t* pps, const seq_parameter_set_rbsp_t* sps)
{
    FmoGenerateMapUnitToSliceGroupMap(ctx, pps, sps);
    FmoGenerateMbToSliceGroupMap(ctx, pps, sps);
    ctx->NumberOfSliceGroups = static_cast<uint8_t>(pps->num_slice_groups_minus1 + 1);
    return 0;
}

int32_t FmoGetNextMBNr(const H264DecContext* ctx, int32_t n)
{
    const int32_t size = ctx->geo.PicSizeInMbs;
    if (n < 0 || n >= size) {
        return -1;
    }
    const uint8_t group = ctx->MbToSliceGroupMap[n];
    for (int32_t i = n + 1; i < size; ++i) {
        if (ctx->MbToSliceGroupMap[i] == group) {
            return i;
        }
    }
    return -1;
}
