#include "h264dec/Source/intrapred.h"

#include <cstring>

#include "h264dec/Source/context.h"

namespace {

inline int32_t F1(int32_t a, int32_t b)
{
    return (a + b + 1) >> 1;
}

inline int32_t F2(int32_t a, int32_t b, int32_t c)
{
    return (a + 2 * b + c + 2) >> 2;
}

// Reference samples of an N x N block: T(x) = p[x, -1] for x = -1 .. 2N - 1 and
// L(y) = p[-1, y] for y = -1 .. N - 1; both hold the corner at index -1.
template <int N>
struct Edges {
    int32_t top[2 * N + 1];
    int32_t left[N + 1];
    int32_t T(int32_t x) const { return top[x + 1]; }
    int32_t L(int32_t y) const { return left[y + 1]; }
};

// Modes 3 to 8 (Diagonal_Down_Left .. Horizontal_Up), one formula for 4x4 and 8x8 blocks.
template <int N>
int32_t Directional(const Edges<N>& e, uint32_t mode, int32_t x, int32_t y)
{
    switch (mode) {
    case 3:
        if (x == N - 1 && y == N - 1) {
            return F2(e.T(2 * N - 2), e.T(2 * N - 1), e.T(2 * N - 1));
        }
        return F2(e.T(x + y), e.T(x + y + 1), e.T(x + y + 2));
    case 4:
        if (x > y) {
            return F2(e.T(x - y - 2), e.T(x - y - 1), e.T(x - y));
        }
        if (x < y) {
            return F2(e.L(y - x - 2), e.L(y - x - 1), e.L(y - x));
        }
        return F2(e.T(0), e.T(-1), e.L(0));
    case 5: {
        const int32_t z = 2 * x - y;
        const int32_t i = x - (y >> 1);
        if (z >= 0) {
            return (z & 1) ? F2(e.T(i - 2), e.T(i - 1), e.T(i)) : F1(e.T(i - 1), e.T(i));
        }
        if (z == -1) {
            return F2(e.L(0), e.L(-1), e.T(0));
        }
        return F2(e.L(y - 2 * x - 1), e.L(y - 2 * x - 2), e.L(y - 2 * x - 3));
    }
    case 6: {
        const int32_t z = 2 * y - x;
        const int32_t i = y - (x >> 1);
        if (z >= 0) {
            return (z & 1) ? F2(e.L(i - 2), e.L(i - 1), e.L(i)) : F1(e.L(i - 1), e.L(i));
        }
        if (z == -1) {
            return F2(e.L(0), e.L(-1), e.T(0));
        }
        return F2(e.T(x - 2 * y - 1), e.T(x - 2 * y - 2), e.T(x - 2 * y - 3));
    }
    case 7: {
        const int32_t i = x + (y >> 1);
        return (y & 1) ? F2(e.T(i), e.T(i + 1), e.T(i + 2)) : F1(e.T(i), e.T(i + 1));
    }
    default: {  // 8
        const int32_t z = x + 2 * y;
        const int32_t i = y + (x >> 1);
        if (z > 2 * N - 3) {
            return e.L(N - 1);
        }
        if (z == 2 * N - 3) {
            return F2(e.L(N - 2), e.L(N - 1), e.L(N - 1));
        }
        return (z & 1) ? F2(e.L(i), e.L(i + 1), e.L(i + 2)) : F1(e.L(i), e.L(i + 1));
    }
    }
}

template <int N>
void Fill(uint8_t* dst, int32_t stride, uint8_t value)
{
    for (int y = 0; y < N; ++y) {
        std::memset(dst + y * stride, value, N);
    }
}

// DC of an N x N block from the sides present; 128 without either.
template <int N>
uint8_t Dc(const Edges<N>& e, bool top, bool left)
{
    int32_t sum = 0;
    for (int i = 0; i < N; ++i) {
        sum += (top ? e.T(i) : 0) + (left ? e.L(i) : 0);
    }
    const int32_t shift = N == 4 ? 2 : 3;
    if (top && left) {
        return static_cast<uint8_t>((sum + N) >> (shift + 1));
    }
    if (top || left) {
        return static_cast<uint8_t>((sum + N / 2) >> shift);
    }
    return 128;
}

// Vertical, horizontal, DC and the directional modes of a 4x4 or 8x8 block.
template <int N>
int Predict(const Edges<N>& e, uint32_t mode, bool top, bool left, uint8_t* dst, int32_t stride)
{
    switch (mode) {
    case 0:
        if (!top) {
            Fill<N>(dst, stride, 128);
            break;
        }
        for (int y = 0; y < N; ++y) {
            for (int x = 0; x < N; ++x) {
                dst[y * stride + x] = static_cast<uint8_t>(e.T(x));
            }
        }
        break;
    case 1:
        if (!left) {
            Fill<N>(dst, stride, 128);
            break;
        }
        for (int y = 0; y < N; ++y) {
            std::memset(dst + y * stride, e.L(y), N);
        }
        break;
    case 2:
        Fill<N>(dst, stride, Dc<N>(e, top, left));
        break;
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
        for (int y = 0; y < N; ++y) {
            for (int x = 0; x < N; ++x) {
                dst[y * stride + x] = static_cast<uint8_t>(Directional<N>(e, mode, x, y));
            }
        }
        break;
    default:
        return -1;
    }
    return 0;
}

// Plane prediction of an N x N block (16 luma, 8 chroma) into dst with the given stride.
template <int N>
void Plane(const uint8_t* above, const uint8_t* left, uint8_t corner, uint8_t* dst, int32_t stride)
{
    auto top = [&](int32_t x) -> int32_t { return x < 0 ? corner : above[x]; };
    auto side = [&](int32_t y) -> int32_t { return y < 0 ? corner : left[y]; };
    const int32_t half = N / 2;
    int32_t h = 0;
    int32_t v = 0;
    for (int32_t k = 0; k < half; ++k) {
        h += (k + 1) * (top(half + k) - top(half - 2 - k));
        v += (k + 1) * (side(half + k) - side(half - 2 - k));
    }
    const int32_t scale = N == 16 ? 5 : 34;
    const int32_t b = (scale * h + 32) >> 6;
    const int32_t c = (scale * v + 32) >> 6;
    const int32_t a = 16 * (left[N - 1] + above[N - 1]);
    for (int32_t y = 0; y < N; ++y) {
        for (int32_t x = 0; x < N; ++x) {
            dst[y * stride + x] = Clip1((a + b * (x - (half - 1)) + c * (y - (half - 1)) + 16) >> 5);
        }
    }
}

// The N samples left of dst, one a row.
template <int N>
void LeftColumn(const uint8_t* dst, int32_t stride, uint8_t* left)
{
    for (int32_t y = 0; y < N; ++y) {
        left[y] = dst[y * stride - 1];
    }
}

}  // namespace

int intrapred_luma_4x4(H264DecContext* ctx, uint32_t b)
{
    const uint32_t mode = static_cast<uint8_t>(ctx->cache.ipred[kScan8[b]]);
    const MbNeighbours& nb = ctx->nb;
    const uint16_t bit = IntraBit(b);
    const int32_t stride = ctx->geo.lumaStride;
    uint8_t* dst = ctx->mb.lumaDst + ctx->geo.lumaBlockOffset[kBlockRaster[b]];
    const uint8_t* above = dst - stride;
    Edges<4> e;
    e.top[0] = above[-1];
    e.left[0] = above[-1];
    const bool aboveRight = nb.intra4TopRight & bit;
    for (int i = 0; i < 8; ++i) {
        e.top[1 + i] = i < 4 || aboveRight ? above[i] : above[3];
    }
    for (int i = 0; i < 4; ++i) {
        e.left[1 + i] = dst[i * stride - 1];
    }
    return Predict<4>(e, mode, nb.intra4Top & bit, nb.intra4Left & bit, dst, stride);
}

int intrapred_luma_8x8(H264DecContext* ctx, uint32_t b8)
{
    const uint32_t mode = static_cast<uint8_t>(ctx->cache.ipred[kScan8[4 * b8]]);
    const MbNeighbours& nb = ctx->nb;
    const bool topLeft = (nb.intra8TopLeft >> b8) & 1;
    const bool top = (nb.intra8Top >> b8) & 1;
    const bool left = (nb.intra8Left >> b8) & 1;
    const int32_t stride = ctx->geo.lumaStride;
    uint8_t* dst = ctx->mb.lumaDst + 8 * (b8 >> 1) * stride + 8 * (b8 & 1);
    const uint8_t* above = dst - stride;
    int32_t p[16];
    for (int i = 0; i < 16; ++i) {
        p[i] = i < 8 || ((nb.intra8TopRight >> b8) & 1) ? above[i] : above[7];
    }
    int32_t l[8];
    for (int i = 0; i < 8; ++i) {
        l[i] = dst[i * stride - 1];
    }
    const int32_t corner = above[-1];

    // Reference sample filtering.
    Edges<8> e;
    e.top[1] = topLeft ? F2(corner, p[0], p[1]) : F2(p[0], p[0], p[1]);
    for (int x = 1; x < 15; ++x) {
        e.top[1 + x] = F2(p[x - 1], p[x], p[x + 1]);
    }
    e.top[16] = F2(p[14], p[15], p[15]);
    e.left[1] = topLeft ? F2(corner, l[0], l[1]) : F2(l[0], l[0], l[1]);
    for (int y = 1; y < 7; ++y) {
        e.left[1 + y] = F2(l[y - 1], l[y], l[y + 1]);
    }
    e.left[8] = F2(l[6], l[7], l[7]);
    int32_t filteredCorner = corner;
    if (topLeft) {
        if (top && left) {
            filteredCorner = F2(p[0], corner, l[0]);
        } else if (top) {
            filteredCorner = F2(corner, corner, p[0]);
        } else if (left) {
            filteredCorner = F2(corner, corner, l[0]);
        }
    }
    e.top[0] = filteredCorner;
    e.left[0] = filteredCorner;
    return Predict<8>(e, mode, top, left, dst, stride);
}

int intrapred_luma_16x16(H264DecContext* ctx, uint32_t mode)
{
    const int32_t stride = ctx->geo.lumaStride;
    uint8_t* dst = ctx->mb.lumaDst;
    const uint8_t* above = dst - stride;
    uint8_t left[16];
    LeftColumn<16>(dst, stride, left);
    const MbNeighbours& nb = ctx->nb;
    const bool top = nb.intra4Top & IntraBit(0);
    const bool side = nb.intra4Left & IntraBit(0);
    const bool topLeft = nb.intra4TopLeft & IntraBit(0);
    switch (mode) {
    case 0:
        if (!top) {
            return -1;
        }
        for (int y = 0; y < 16; ++y) {
            std::memcpy(dst + stride * y, above, 16);
        }
        return 0;
    case 1:
        if (!side) {
            return -1;
        }
        for (int y = 0; y < 16; ++y) {
            std::memset(dst + stride * y, left[y], 16);
        }
        return 0;
    case 2: {
        int32_t sum = 0;
        for (int i = 0; i < 16; ++i) {
            sum += (top ? above[i] : 0) + (side ? left[i] : 0);
        }
        const int32_t dc = top && side ? (sum + 16) >> 5 : top || side ? (sum + 8) >> 4 : 128;
        Fill<16>(dst, stride, static_cast<uint8_t>(dc));
        return 0;
    }
    case 3:
        if (!top || !side || !topLeft) {
            return -1;
        }
        Plane<16>(above, left, above[-1], dst, stride);
        return 0;
    default:
        return -1;
    }
}

int intrapred_chroma(H264DecContext* ctx, uint32_t mode, uint32_t comp)
{
    const int32_t stride = ctx->geo.chromaStride;
    uint8_t* dst = comp == 0 ? ctx->mb.cbDst : ctx->mb.crDst;
    const uint8_t* above = dst - stride;
    uint8_t left[8];
    LeftColumn<8>(dst, stride, left);
    const MbNeighbours& nb = ctx->nb;
    const bool top = nb.intra4Top & IntraBit(0);
    const bool side = nb.intra4Left & IntraBit(0);
    const bool topLeft = nb.intra4TopLeft & IntraBit(0);
    if (mode > 3) {
        return -1;
    }
    // Internal cases: 0 DC, 1 horizontal, 2 vertical, 3 plane, 4 DC without
    // above, 5 DC without left, 6 DC without either, -1 not computable.
    int32_t kase = static_cast<int32_t>(mode);
    if (!top) {
        kase = kase == 0 ? 4 : kase == 1 ? 1 : -1;
    }
    if (!side) {
        kase = kase == 0 ? 5 : kase == 2 ? 2 : kase == 4 ? 6 : -1;
    }
    auto sum4 = [](const uint8_t* s) { return int32_t{s[0]} + s[1] + s[2] + s[3]; };
    auto fill4 = [&](uint32_t k, int32_t value) {
        Fill<4>(dst + 4 * (k >> 1) * stride + 4 * (k & 1), stride, static_cast<uint8_t>(value));
    };
    switch (kase) {
    case 0:
        fill4(0, (sum4(above) + sum4(left) + 4) >> 3);
        fill4(1, (sum4(above + 4) + 2) >> 2);
        fill4(2, (sum4(left + 4) + 2) >> 2);
        fill4(3, (sum4(above + 4) + sum4(left + 4) + 4) >> 3);
        return 0;
    case 4:
        fill4(0, (sum4(left) + 2) >> 2);
        fill4(1, (sum4(left) + 2) >> 2);
        fill4(2, (sum4(left + 4) + 2) >> 2);
        fill4(3, (sum4(left + 4) + 2) >> 2);
        return 0;
    case 5:
        fill4(0, (sum4(above) + 2) >> 2);
        fill4(1, (sum4(above + 4) + 2) >> 2);
        fill4(2, (sum4(above) + 2) >> 2);
        fill4(3, (sum4(above + 4) + 2) >> 2);
        return 0;
    case 6:
        Fill<8>(dst, stride, 128);
        return 0;
    case 1:
        if (!side) {
            return -1;
        }
        for (int y = 0; y < 8; ++y) {
            std::memset(dst + stride * y, left[y], 8);
        }
        return 0;
    case 2:
        if (!top) {
            return -1;
        }
        for (int y = 0; y < 8; ++y) {
            std::memcpy(dst + stride * y, above, 8);
        }
        return 0;
    case 3:
        if (!top || !side || !topLeft) {
            return -1;
        }
        Plane<8>(above, left, above[-1], dst, stride);
        return 0;
    default:
        return -1;
    }
}
