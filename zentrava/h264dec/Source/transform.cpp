/*
 * Computes the inverse transforms of the residual in integer arithmetic. The 4x4 and 8x8
 * transforms share InverseTransform, which applies a butterfly to the rows and then to the
 * columns, while the DC functions run a Hadamard transform and then scale the result. Sums are
 * formed in 32 bits and stored through Narrow, so stored values wrap at 16 bits instead of
 * saturating.
 */
#include "h264dec/Source/transform.h"


namespace {

inline int16_t Narrow(int32_t v)
{
    return static_cast<int16_t>(v);  // wraps
}

// One 4-point butterfly of the residual transform over d[0], d[s], d[2s], d[3s].
template <typename T>
inline void Butterfly4(const T* d, int32_t s, int32_t* out)
{
    const int32_t e = d[0] + d[2 * s];
    const int32_t f = d[0] - d[2 * s];
    const int32_t g = (d[s] >> 1) - d[3 * s];
    const int32_t h = d[s] + (d[3 * s] >> 1);
    out[0] = e + h;
    out[1] = f + g;
    out[2] = f - g;
    out[3] = e - h;
}

// One 8-point butterfly over d[0], d[s], ..., d[7s].
template <typename T>
inline void Butterfly8(const T* d, int32_t s, int32_t* out)
{
    const int32_t d0 = d[0], d1 = d[s], d2 = d[2 * s], d3 = d[3 * s];
    const int32_t d4 = d[4 * s], d5 = d[5 * s], d6 = d[6 * s], d7 = d[7 * s];
    const int32_t a0 = d0 + d4;
    const int32_t a4 = d0 - d4;
    const int32_t a2 = (d2 >> 1) - d6;
    const int32_t a6 = d2 + (d6 >> 1);
    // The odd inputs build a1, a3, a5 and a7, the even ones a0, a2, a4 and a6. The b values then
    // pair up so that out[k] and out[7 - k] are the sum and difference of the same two.
    const int32_t a1 = -d3 + d5 - d7 - (d7 >> 1);
    const int32_t a3 = d1 + d7 - d3 - (d3 >> 1);
    const int32_t a5 = -d1 + d7 + d5 + (d5 >> 1);
    const int32_t a7 = d3 + d5 + d1 + (d1 >> 1);
    const int32_t b0 = a0 + a6;
    const int32_t b2 = a4 + a2;
    const int32_t b4 = a4 - a2;
    const int32_t b6 = a0 - a6;
    const int32_t b1 = a1 + (a7 >> 2);
    const int32_t b7 = a7 - (a1 >> 2);
    const int32_t b3 = a3 + (a5 >> 2);
    const int32_t b5 = (a3 >> 2) - a5;
    out[0] = b0 + b7;
    out[1] = b2 + b5;
    out[2] = b4 + b3;
    out[3] = b6 + b1;
    out[4] = b6 - b1;
    out[5] = b4 - b3;
    out[6] = b2 - b5;
    out[7] = b0 - b7;
}

// Rows with 16-bit results, then columns in 32 bits, then (x + 32) >> 6.
template <int N, void (*Butterfly)(const int16_t*, int32_t, int32_t*)>
void InverseTransform(int16_t* block)
{
    // Each line is computed into `out` before it is written back, which makes working in place
    // possible. The halving shifts in the butterflies drop bits, so swapping the row and column
    // passes could change results. For a 4x4 block with only coefficient 0 set to 100, the row
    // pass fills row 0 with 100, the column pass spreads it to all 16 positions, and each ends as
    // 132 >> 6 = 2.
    int32_t out[N];
    for (int row = 0; row < N; ++row) {
        Butterfly(block + N * row, 1, out);
        for (int k = 0; k < N; ++k) {
            block[N * row + k] = Narrow(out[k]);
        }
    }
    for (int col = 0; col < N; ++col) {
        Butterfly(block + col, N, out);
        for (int k = 0; k < N; ++k) {
            block[N * k + col] = Narrow((out[k] + 32) >> 6);
        }
    }
}

}  // namespace

void idct_4x4(int16_t* block)
{
    InverseTransform<4, Butterfly4<int16_t>>(block);
}

void idct_8x8(int16_t* block)
{
    InverseTransform<8, Butterfly8<int16_t>>(block);
}

void ihadamard4x4(const int16_t* in, int16_t* out)
{
    // The row pass goes to a separate buffer, so `out` is written only after all of `in` has been
    // read and both may be the same array.
    int16_t t[16];
    for (int row = 0; row < 4; ++row) {
        const int16_t* d = in + 4 * row;
        t[4 * row + 0] = Narrow(d[0] + d[1] + d[2] + d[3]);
        t[4 * row + 1] = Narrow(d[0] + d[1] - d[2] - d[3]);
        t[4 * row + 2] = Narrow(d[0] - d[1] - d[2] + d[3]);
        t[4 * row + 3] = Narrow(d[0] - d[1] + d[2] - d[3]);
    }
    for (int col = 0; col < 4; ++col) {
        const int32_t a = t[col], b = t[4 + col], c = t[8 + col], d = t[12 + col];
        out[col] = Narrow(a + b + c + d);
        out[4 + col] = Narrow(a + b - c - d);
        out[8 + col] = Narrow(a - b - c + d);
        out[12 + col] = Narrow(a - b + c - d);
    }
}

void ihadamard2x2(const int16_t* in, int16_t* out)
{
    // Reading all four inputs first allows `out` to be `in`. Inputs 4, 2, 1, 1 give 8, 2, 4, 2.
    const int32_t c0 = in[0], c1 = in[1], c2 = in[2], c3 = in[3];
    out[0] = Narrow(c0 + c1 + c2 + c3);
    out[1] = Narrow(c0 - c1 + c2 - c3);
    out[2] = Narrow(c0 + c1 - c2 - c3);
    out[3] = Narrow(c0 - c1 - c2 + c3);
}

void itrans_2(int16_t* dc, uint32_t levelScale, uint32_t qpPer)
{
    ihadamard4x4(dc, dc);
    // (f x LevelScale + 2^(5 - qP / 6)) >> (6 - qP / 6) below qP 36, the left shift by qP / 6 - 6 from there.
    for (int k = 0; k < 16; ++k) {
        // One scale serves all 16 values, since each is the DC of its block. A value of 1 with
        // levelScale 160 and qpPer 0 gives (160 + 32) >> 6 = 3.
        dc[k] = static_cast<int16_t>((((int64_t{dc[k]} * levelScale) << qpPer) + 32) >> 6);
    }
}

void DequantChromaDc(int16_t* dc, uint32_t levelScale, uint32_t qpPer)
{
    ihadamard2x2(dc, dc);
    for (int k = 0; k < 4; ++k) {
        // No rounding term here, unlike the luma DC: with levelScale 176 and qpPer 0, 1 gives 176
        // >> 5 = 5 and -1 gives -6, as the shift rounds down.
        dc[k] = static_cast<int16_t>(((int64_t{dc[k]} * levelScale) << qpPer) >> 5);
    }
}
