// The interpolation table of one kernel set. A set K provides, as static
// templates on the block width W:
//   Copy<W>(s, ss, d, ds, h)
//   Horizontal<W>(s, ss, d, ds, h, shift)       b, or a / c with shift 0 / 1
//   Vertical<W>(s, ss, d, ds, h, shift)         h, or d / n
//   Diagonal<W>(s, ss, d, ds, h, shiftX, shiftY) e, g, p, r
//   CentreKinds<W>(s, ss, d, ds, h, mode, shift) j, f / q (mode 1), i / k (mode 2)
//   Bilinear<W>(s, ss, d, ds, h, xFrac, yFrac)  chroma
// with s at the block's integer position. Only the file of the set includes it.
#pragma once

#include <cstdint>

#include "h264dec/Source/dsp.h"

template <class K>
struct McTable {
    // The luma blocks are 4, 8 or 16 wide, the chroma ones 2, 4 or 8.
    template <typename Call>
    static void ByWidth(int32_t w, Call call)
    {
        switch (w) {
        case 16: call.template operator()<16>(); break;
        case 8: call.template operator()<8>(); break;
        default: call.template operator()<4>(); break;
        }
    }

    template <typename Call>
    static void ByChromaWidth(int32_t w, Call call)
    {
        switch (w) {
        case 8: call.template operator()<8>(); break;
        case 4: call.template operator()<4>(); break;
        default: call.template operator()<2>(); break;
        }
    }

    static void FullPel(const uint8_t* src, uint8_t* dst, int32_t ss, int32_t ds, int32_t x, int32_t y, int32_t,
                        int32_t, int32_t w, int32_t h)
    {
        const uint8_t* s = src + y * ss + x;
        ByWidth(w, [&]<int W>() { K::template Copy<W>(s, ss, dst, ds, h); });
    }

    static void HalfHorizontal(const uint8_t* src, uint8_t* dst, int32_t ss, int32_t ds, int32_t x, int32_t y,
                               int32_t, int32_t, int32_t w, int32_t h)
    {
        const uint8_t* s = src + y * ss + x;
        ByWidth(w, [&]<int W>() { K::template Horizontal<W>(s, ss, dst, ds, h, -1); });
    }

    static void HalfVertical(const uint8_t* src, uint8_t* dst, int32_t ss, int32_t ds, int32_t x, int32_t y, int32_t,
                             int32_t, int32_t w, int32_t h)
    {
        const uint8_t* s = src + y * ss + x;
        ByWidth(w, [&]<int W>() { K::template Vertical<W>(s, ss, dst, ds, h, -1); });
    }

    static void Centre(const uint8_t* src, uint8_t* dst, int32_t ss, int32_t ds, int32_t x, int32_t y, int32_t,
                       int32_t, int32_t w, int32_t h)
    {
        const uint8_t* s = src + y * ss + x;
        ByWidth(w, [&]<int W>() { K::template CentreKinds<W>(s, ss, dst, ds, h, 0, 0); });
    }

    static void QuarterHorizontal(const uint8_t* src, uint8_t* dst, int32_t ss, int32_t ds, int32_t x, int32_t y,
                                  int32_t shiftX, int32_t, int32_t w, int32_t h)
    {
        const uint8_t* s = src + y * ss + x;
        ByWidth(w, [&]<int W>() { K::template Horizontal<W>(s, ss, dst, ds, h, shiftX); });
    }

    static void QuarterVertical(const uint8_t* src, uint8_t* dst, int32_t ss, int32_t ds, int32_t x, int32_t y,
                                int32_t, int32_t shiftY, int32_t w, int32_t h)
    {
        const uint8_t* s = src + y * ss + x;
        ByWidth(w, [&]<int W>() { K::template Vertical<W>(s, ss, dst, ds, h, shiftY); });
    }

    static void QuarterDiagonal(const uint8_t* src, uint8_t* dst, int32_t ss, int32_t ds, int32_t x, int32_t y,
                                int32_t shiftX, int32_t shiftY, int32_t w, int32_t h)
    {
        const uint8_t* s = src + y * ss + x;
        ByWidth(w, [&]<int W>() { K::template Diagonal<W>(s, ss, dst, ds, h, shiftX, shiftY); });
    }

    static void CentreWithHorizontal(const uint8_t* src, uint8_t* dst, int32_t ss, int32_t ds, int32_t x, int32_t y,
                                     int32_t, int32_t shiftY, int32_t w, int32_t h)
    {
        const uint8_t* s = src + y * ss + x;
        ByWidth(w, [&]<int W>() { K::template CentreKinds<W>(s, ss, dst, ds, h, 1, shiftY); });
    }

    static void CentreWithVertical(const uint8_t* src, uint8_t* dst, int32_t ss, int32_t ds, int32_t x, int32_t y,
                                   int32_t shiftX, int32_t, int32_t w, int32_t h)
    {
        const uint8_t* s = src + y * ss + x;
        ByWidth(w, [&]<int W>() { K::template CentreKinds<W>(s, ss, dst, ds, h, 2, shiftX); });
    }

    static void ChromaCopy(const uint8_t* cb, const uint8_t* cr, uint8_t* dCb, uint8_t* dCr, int32_t ss, int32_t ds,
                           int32_t x, int32_t y, int32_t, int32_t, int32_t w, int32_t h)
    {
        const int32_t at = y * ss + x;
        ByChromaWidth(w, [&]<int W>() {
            K::template Copy<W>(cb + at, ss, dCb, ds, h);
            K::template Copy<W>(cr + at, ss, dCr, ds, h);
        });
    }

    static void ChromaBilinear(const uint8_t* cb, const uint8_t* cr, uint8_t* dCb, uint8_t* dCr, int32_t ss,
                               int32_t ds, int32_t x, int32_t y, int32_t xFrac, int32_t yFrac, int32_t w, int32_t h)
    {
        const int32_t at = y * ss + x;
        ByChromaWidth(w, [&]<int W>() {
            K::template Bilinear<W>(cb + at, ss, dCb, ds, h, xFrac, yFrac);
            K::template Bilinear<W>(cr + at, ss, dCr, ds, h, xFrac, yFrac);
        });
    }

    static void Fill(DspFunctions* dsp)
    {
        McFunction* luma = dsp->lumaMc;
        luma[0] = FullPel;
        luma[2] = HalfHorizontal;
        luma[8] = HalfVertical;
        luma[10] = Centre;
        luma[1] = luma[3] = QuarterHorizontal;
        luma[4] = luma[12] = QuarterVertical;
        luma[5] = luma[7] = luma[13] = luma[15] = QuarterDiagonal;
        luma[6] = luma[14] = CentreWithHorizontal;
        luma[9] = luma[11] = CentreWithVertical;
        ChromaMcFunction* chroma = dsp->chromaMc;
        chroma[0] = ChromaCopy;
        chroma[1] = chroma[2] = chroma[3] = ChromaBilinear;
    }
};
