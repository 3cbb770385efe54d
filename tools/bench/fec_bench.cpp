// bench-lib: zentrava_static
// bench-pkg: libisal
// Reed-Solomon coding of one FEC block of 10 media and 4 FEC packets of 1200 bytes, the library's
// code against ISA-L's erasure code (Debian libisal-dev) in the same run: encode throughput
// (bytes of media per second) and the time of restoring 2 lost media packets, set-up included.
// Goal: encode at least half of ISA-L's throughput, a restore within twice its time.
#include <benchmark/benchmark.h>
#include <isa-l/erasure_code.h>

#include <cstdint>
#include <random>
#include <vector>

#include "qlMedia/fec/QlFecRS.h"

namespace {

// Times encoding and restoring of the same packet block with two Reed-Solomon coders. Each
// benchmark builds its own Block, whose pointer arrays are what both coders take as input and
// output. The encode benchmarks write the parity packets over and over; the restore benchmarks
// encode once before the timed loop, because the parity has to exist before lost media can be
// computed from it.
constexpr int kData = 10;
constexpr int kParity = 4;
constexpr int kLength = 1200;

// The pointer arrays refer to the buffers of the vectors, so a packet must not be resized after
// construction, and a copied Block would still point at the packets of its source. The fixed seed
// gives each benchmark the same media bytes.
struct Block {
    std::vector<std::vector<std::uint8_t>> data = std::vector<std::vector<std::uint8_t>>(kData);
    std::vector<std::vector<std::uint8_t>> parity = std::vector<std::vector<std::uint8_t>>(kParity);
    std::uint8_t* dataPointers[kData];
    std::uint8_t* parityPointers[kParity];

    Block()
    {
        std::mt19937 random(1);
        for (int j = 0; j < kData; ++j) {
            data[j].resize(kLength);
            for (std::uint8_t& byte : data[j]) {
                byte = static_cast<std::uint8_t>(random());
            }
            dataPointers[j] = data[j].data();
        }
        for (int i = 0; i < kParity; ++i) {
            parity[i].resize(kLength);
            parityPointers[i] = parity[i].data();
        }
    }
};

// Fills parityLengths, which needs room for kParity entries, before each encode, so callers may
// pass it uninitialised.
void OursEncode(Block& block, std::uint32_t* parityLengths)
{
    // Static, so that the timed loop does not allocate the vector on each pass.
    static const std::vector<std::uint32_t> dataLengths(kData, kLength);
    for (int i = 0; i < kParity; ++i) {
        parityLengths[i] = kLength;
    }
    Quellin::QlFecRSEncode(nullptr, nullptr, kParity, block.parityPointers, parityLengths, kData, block.dataPointers,
                           dataLengths.data());
}

void BM_Ours_Encode_10_4(benchmark::State& state)
{
    Block block;
    std::uint32_t parityLengths[kParity];
    for (auto _ : state) {
        OursEncode(block, parityLengths);
        benchmark::DoNotOptimize(block.parity[0][0]);
    }
    // Only media bytes count: 10 * 1200 = 12000 per iteration, without the 4800 bytes of parity
    // written.
    state.SetBytesProcessed(state.iterations() * kData * kLength);
}
BENCHMARK(BM_Ours_Encode_10_4);

void BM_IsaL_Encode_10_4(benchmark::State& state)
{
    Block block;
    std::vector<std::uint8_t> matrix((kData + kParity) * kData);
    std::vector<std::uint8_t> tables(32 * kData * kParity);
    gf_gen_rs_matrix(matrix.data(), kData + kParity, kData);
    // The first 10 rows of the matrix are the identity, which would just copy the media. The
    // parity rows start at entry 10 * 10 = 100. Each coefficient expands to 32 bytes, so the
    // tables take 32 * 10 * 4 = 1280 bytes.
    ec_init_tables(kData, kParity, matrix.data() + kData * kData, tables.data());
    for (auto _ : state) {
        ec_encode_data(kLength, kData, kParity, tables.data(), block.dataPointers, block.parityPointers);
        benchmark::DoNotOptimize(block.parity[0][0]);
    }
    state.SetBytesProcessed(state.iterations() * kData * kLength);
}
BENCHMARK(BM_IsaL_Encode_10_4);

// Media packets 2 and 7 lost: both restored from the other 8 and the 4 FEC packets.
void BM_Ours_Restore2_10_4(benchmark::State& state)
{
    Block block;
    std::uint32_t parityLengths[kParity];
    OursEncode(block, parityLengths);
    const std::vector<std::uint8_t> lost2 = block.data[2];
    const std::vector<std::uint32_t> dataLengths(kData, kLength);
    const std::uint32_t erased[2] = {2, 7};
    Quellin::QlFecRSWork work{};
    for (auto _ : state) {
        Quellin::QlFecRSDecode(&work, nullptr, nullptr, kParity, block.parityPointers, parityLengths, kData,
                               block.dataPointers, dataLengths.data(), 2, erased, 0, nullptr);
        benchmark::DoNotOptimize(block.data[2][0]);
    }
    if (block.data[2] != lost2) {
        state.SkipWithError("restored packet differs");
    }
}
BENCHMARK(BM_Ours_Restore2_10_4)->Unit(benchmark::kMicrosecond);

void BM_IsaL_Restore2_10_4(benchmark::State& state)
{
    Block block;
    const int rows = kData + kParity;
    std::vector<std::uint8_t> matrix(rows * kData);
    std::vector<std::uint8_t> tables(32 * kData * kParity);
    gf_gen_rs_matrix(matrix.data(), rows, kData);
    ec_init_tables(kData, kParity, matrix.data() + kData * kData, tables.data());
    ec_encode_data(kLength, kData, kParity, tables.data(), block.dataPointers, block.parityPointers);
    const std::vector<std::uint8_t> lost2 = block.data[2];
    const int erased[2] = {2, 7};
    // The restored packets go to buffers of their own, so the block stays unchanged from one
    // iteration to the next.
    std::vector<std::uint8_t> out0(kLength);
    std::vector<std::uint8_t> out1(kLength);
    std::uint8_t* outputs[2] = {out0.data(), out1.data()};
    for (auto _ : state) {
        // Set-up: the rows of the surviving packets, inverted; the rows of the lost ones.
        std::uint8_t survivors[kData * kData];
        std::uint8_t inverse[kData * kData];
        std::uint8_t decode[2 * kData];
        std::uint8_t decodeTables[32 * kData * 2];
        std::uint8_t* sources[kData];
        int row = 0;
        // Takes the first 10 surviving packets in order: media 0, 1, 3, 4, 5, 6, 8 and 9, then
        // parity rows 10 and 11. Parity rows 12 and 13 are not needed.
        for (int source = 0; source < rows && row < kData; ++source) {
            if (source == erased[0] || source == erased[1]) {
                continue;
            }
            for (int j = 0; j < kData; ++j) {
                survivors[row * kData + j] = matrix[source * kData + j];
            }
            // The sources must keep the order of the rows in survivors, or the inverse would be
            // applied to the wrong packets.
            sources[row] = source < kData ? block.dataPointers[source] : block.parityPointers[source - kData];
            ++row;
        }
        // The inversion overwrites its input, so survivors is filled again on each pass.
        gf_invert_matrix(survivors, inverse, kData);
        for (int e = 0; e < 2; ++e) {
            for (int j = 0; j < kData; ++j) {
                // The inverse maps the surviving packets back to all the media, one row per
                // packet, so only the rows of the lost ones are kept: row 2 from entry 20 and row
                // 7 from entry 70. This holds for lost media only, as the inverse has no row for a
                // parity index.
                decode[e * kData + j] = inverse[erased[e] * kData + j];
            }
        }
        ec_init_tables(kData, 2, decode, decodeTables);
        // Restoring is an encode with the two decode rows as coefficients; out0 receives packet 2
        // and out1 packet 7.
        ec_encode_data(kLength, kData, 2, decodeTables, sources, outputs);
        benchmark::DoNotOptimize(out0[0]);
    }
    if (out0 != lost2) {
        state.SkipWithError("restored packet differs");
    }
}
BENCHMARK(BM_IsaL_Restore2_10_4)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
