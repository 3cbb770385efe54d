/*
 * Tests an erasure code that protects k data columns with r parity columns, and the GF(256)
 * arithmetic under it. A codeword is read across the columns at one byte position, parity symbols
 * first and data symbols after them, with a short column counting as zeros past its end. The usual
 * path is RandomBlock, Encode, damage, Decode, compare. Other tests hold the results against a
 * second implementation: a per-codeword encoder and decoder, and libfec when it is built in. The
 * random generators have fixed seeds, so a failure can be repeated.
 */
#include "qlMedia/fec/QlFecRS.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>
#include <vector>

#include "qlMedia/fec/QlFecGf.h"

#if KIT_HAVE_LIBFEC
extern "C" {
#include <fec.h>
}
#endif

namespace Quellin {
namespace {

using Column = std::vector<std::uint8_t>;

// The columns are owned here, while the code under test gets arrays of raw pointers and lengths
// built anew for a call. Such pointers go stale once a column is resized, so they must not be kept
// across that.
struct Block {
    std::vector<Column> data;
    std::vector<Column> parity;

    // An empty column may yield a null pointer here; Lengths gives 0 for it.
    std::vector<const std::uint8_t*> DataPointers() const
    {
        std::vector<const std::uint8_t*> pointers;
        for (const Column& column : data) {
            pointers.push_back(column.data());
        }
        return pointers;
    }
    std::vector<std::uint8_t*> MutableData()
    {
        std::vector<std::uint8_t*> pointers;
        for (Column& column : data) {
            pointers.push_back(column.data());
        }
        return pointers;
    }
    std::vector<std::uint8_t*> ParityPointers()
    {
        std::vector<std::uint8_t*> pointers;
        for (Column& column : parity) {
            pointers.push_back(column.data());
        }
        return pointers;
    }
    static std::vector<std::uint32_t> Lengths(const std::vector<Column>& columns)
    {
        std::vector<std::uint32_t> lengths;
        for (const Column& column : columns) {
            lengths.push_back(static_cast<std::uint32_t>(column.size()));
        }
        return lengths;
    }
};

// k data columns of random lengths up to maxLength (or all of maxLength), r parity columns.
Block RandomBlock(std::mt19937& random, unsigned k, unsigned r, std::size_t maxLength, bool sameLength)
{
    Block block;
    std::size_t longest = 0;
    for (unsigned j = 0; j < k; ++j) {
        // Between 1 and maxLength, so a random block has no empty column. EncodingEdgeCases clears
        // one to get that case.
        const std::size_t length = sameLength ? maxLength : 1 + random() % maxLength;
        Column column(length);
        for (std::uint8_t& byte : column) {
            byte = static_cast<std::uint8_t>(random());
        }
        longest = std::max(longest, length);
        block.data.push_back(std::move(column));
    }
    // The parity columns start at the longest data length, the least that Encode accepts, and the
    // 0xEE filler makes bytes left unwritten show up.
    block.parity.assign(r, Column(longest, 0xEE));
    return block;
}

int Encode(Block& block)
{
    auto parity = block.ParityPointers();
    auto parityLengths = Block::Lengths(block.parity);
    const auto data = block.DataPointers();
    const auto dataLengths = Block::Lengths(block.data);
    // The parity lengths go in as the room available and come back as the length used.
    const int result = QlFecRSEncode(nullptr, nullptr, static_cast<unsigned>(block.parity.size()), parity.data(),
                                     parityLengths.data(), static_cast<unsigned>(block.data.size()), data.data(),
                                     dataLengths.data());
    // Parity columns that were longer than the longest data column are cut to the reported length,
    // from 60 to at most 50 in EncodingEdgeCases. The resize may invalidate the pointers taken
    // above, so it has to follow the call.
    for (std::size_t i = 0; i < block.parity.size(); ++i) {
        block.parity[i].resize(parityLengths[i]);
    }
    return result;
}

// Decodes with the given erasures; with clear set the erased columns are zeroed first.
int Decode(Block& block, const std::vector<std::uint32_t>& dataErasures,
           const std::vector<std::uint32_t>& parityErasures, bool clear = true)
{
    // The columns keep their lengths, because the decoder takes the size of a lost column from
    // dataLengths. Without clear no column is indexed here, which lets the refusal tests name
    // indexes outside the block.
    for (std::uint32_t j : dataErasures) {
        if (clear) {
            std::fill(block.data[j].begin(), block.data[j].end(), 0);
        }
    }
    for (std::uint32_t i : parityErasures) {
        if (clear) {
            std::fill(block.parity[i].begin(), block.parity[i].end(), 0);
        }
    }
    std::vector<const std::uint8_t*> parity;
    for (const Column& column : block.parity) {
        parity.push_back(column.data());
    }
    const auto parityLengths = Block::Lengths(block.parity);
    auto data = block.MutableData();
    const auto dataLengths = Block::Lengths(block.data);
    // Scratch space belongs to the caller: the work area starts zeroed, while the codeword and
    // erasure buffers start uninitialised and are sized by the library's limits.
    QlFecRSWork work{};
    std::uint8_t codeword[kQlRSMaxSymbols];
    std::uint32_t erasureBuffer[kQlRSMaxErasures];
    // Erasures are counted within their own kind: data index 0 is codeword position r, parity
    // index 0 is position 0.
    return QlFecRSDecode(&work, codeword, erasureBuffer, static_cast<unsigned>(block.parity.size()), parity.data(),
                         parityLengths.data(), static_cast<unsigned>(block.data.size()), data.data(),
                         dataLengths.data(), static_cast<unsigned>(dataErasures.size()), dataErasures.data(),
                         static_cast<unsigned>(parityErasures.size()), parityErasures.data());
}

TEST(QlGf, ThePolynomialIsPrimitive)
{
    QlGfTables tables{};
    ASSERT_TRUE(QlGfBuildTables(&tables));
    // The powers of x run through 255 different non-zero values, so x generates the whole
    // multiplicative group, which is what primitive means here. Zero is no power of x, hence the
    // marker -1 in log[0].
    std::set<int> seen(tables.exp, tables.exp + 255);
    EXPECT_EQ(seen.size(), 255u);
    EXPECT_EQ(seen.count(0), 0u);
    EXPECT_EQ(tables.log[0], -1);
    EXPECT_EQ(tables.exp[0], 1);
    EXPECT_EQ(tables.exp[8], 0x71);  // x^8 = x^6 + x^5 + x^4 + 1
    // Starts at 1 because 0 has no inverse.
    for (int a = 1; a < 256; ++a) {
        EXPECT_EQ(QlGfMul(tables, static_cast<std::uint8_t>(a), QlGfInverse(tables, static_cast<std::uint8_t>(a))), 1);
    }
}

// Every kernel the processor has gives the reference kernel's bytes, over columns of different
// lengths, for every number of outputs.
TEST(QlGf, KernelsAgreeWithTheReference)
{
    QlGfTables tables{};
    ASSERT_TRUE(QlGfBuildTables(&tables));
    std::mt19937 random(7);
    for (QlGfKernel kernel : {QlGfKernel::Avx2, QlGfKernel::Gfni512}) {
        // A kernel the processor lacks is passed over, so on a machine with neither of them the
        // test succeeds without a comparison.
        if (!QlGfKernelSupported(kernel)) {
            continue;
        }
        for (unsigned outputs = 1; outputs <= kQlGfMaxOutputs; ++outputs) {
            const unsigned inputs = 1 + random() % 20;
            std::vector<Column> in(inputs);
            std::vector<const std::uint8_t*> inPointers;
            std::vector<std::uint32_t> inLengths;
            for (Column& column : in) {
                // 0 to 299 bytes, so empty inputs can occur.
                column.resize(random() % 300);
                for (std::uint8_t& byte : column) {
                    byte = static_cast<std::uint8_t>(random());
                }
                inPointers.push_back(column.data());
                inLengths.push_back(static_cast<std::uint32_t>(column.size()));
            }
            std::vector<std::uint8_t> coef(outputs * inputs);
            for (std::uint8_t& c : coef) {
                c = static_cast<std::uint8_t>(random());
            }
            // Both sets start with the same filler, and all 300 bytes are compared. Output lengths
            // reach 299 at most, so a kernel that writes past an output's end where the reference
            // does not is caught as well.
            std::vector<Column> expected(outputs, Column(300, 0x55));
            std::vector<Column> actual(outputs, Column(300, 0x55));
            std::vector<std::uint8_t*> expectedPointers;
            std::vector<std::uint8_t*> actualPointers;
            std::vector<std::uint32_t> outLengths;
            for (unsigned d = 0; d < outputs; ++d) {
                expectedPointers.push_back(expected[d].data());
                actualPointers.push_back(actual[d].data());
                outLengths.push_back(static_cast<std::uint32_t>(random() % 300));
            }
            // Drawn independently of the input and output lengths, so a column may end before or
            // after the range being computed.
            const std::size_t length = 1 + random() % 299;
            QlGfDotProduct(tables,
                           QlGfColumns{length, inputs, outputs, coef.data(), inPointers.data(), inLengths.data(),
                                       expectedPointers.data(), outLengths.data()},
                           QlGfKernel::Reference);
            // Same inputs and coefficients as above; only the output pointers and the kernel
            // differ.
            QlGfDotProduct(tables,
                           QlGfColumns{length, inputs, outputs, coef.data(), inPointers.data(), inLengths.data(),
                                       actualPointers.data(), outLengths.data()},
                           kernel);
            EXPECT_TRUE(actual == expected) << "kernel " << static_cast<int>(kernel) << ", " << outputs << " outputs";
        }
    }
}

TEST(QlFecRS, ColumnEncodingEqualsTheShiftRegister)
{
    std::mt19937 random(11);
    for (unsigned r : {2u, 4u, 6u, 8u}) {
        for (int round = 0; round < 20; ++round) {
            const unsigned k = 1 + random() % 48;
            Block block = RandomBlock(random, k, r, 40, false);
            ASSERT_EQ(Encode(block), 0);
            // Encode has resized the parity columns, so their size is the longest data length.
            for (std::size_t p = 0; p < block.parity[0].size(); ++p) {
                // 48 and 8 are the largest k and r drawn above, which bounds both arrays.
                std::uint8_t symbols[48];
                for (unsigned j = 0; j < k; ++j) {
                    // Past its end a short column contributes 0. With two columns of 3 and 5
                    // bytes, position 4 takes 0 from the first and the last byte of the second.
                    symbols[j] = p < block.data[j].size() ? block.data[j][p] : 0;
                }
                std::uint8_t parity[8];
                QlFecRSEncodeCodeword(r, symbols, k, parity);
                for (unsigned i = 0; i < r; ++i) {
                    ASSERT_EQ(block.parity[i][p], parity[i]) << "r " << r << " k " << k << " position " << p;
                }
            }
        }
    }
}

TEST(QlFecRS, EncodingEdgeCases)
{
    std::mt19937 random(3);
    // Zeros only: parity 0.
    Block zeros;
    // The code is linear, so zero data has zero parity. The 0x77 filler shows that the zeros are
    // really written.
    zeros.data.assign(5, Column(10, 0));
    zeros.parity.assign(2, Column(10, 0x77));
    ASSERT_EQ(Encode(zeros), 0);
    EXPECT_EQ(zeros.parity, std::vector<Column>(2, Column(10, 0)));

    // Shorter columns encode as if padded with zeros; parity lengths become the longest.
    Block ragged = RandomBlock(random, 6, 4, 50, false);
    // One column becomes 7 bytes long and one empty. The parity columns are then made longer than
    // the data can be, so the encoder has to report a smaller length.
    ragged.data[2].resize(7);
    ragged.data[3].clear();
    for (Column& column : ragged.parity) {
        column.resize(60, 0x11);
    }
    Block padded = ragged;
    // Taken after the resizes, since they may have changed which column is the longest.
    const std::size_t longest = std::max_element(ragged.data.begin(), ragged.data.end(), [](auto& a, auto& b) {
                                    return a.size() < b.size();
                                })->size();
    for (Column& column : padded.data) {
        column.resize(longest, 0);
    }
    ASSERT_EQ(Encode(ragged), 0);
    ASSERT_EQ(Encode(padded), 0);
    EXPECT_TRUE(ragged.parity == padded.parity);
    EXPECT_EQ(ragged.parity[0].size(), longest);

    // A parity column shorter than the longest data column; odd and too many parity columns.
    Block shortParity = RandomBlock(random, 3, 2, 20, true);
    // 19 bytes of room for 20 give -14. The counts 0, 3 and 10 below give -3 instead, as r has to
    // be even and from 2 to 8; their parity columns are long enough, so the count alone is at
    // fault.
    shortParity.parity[1].resize(19);
    EXPECT_EQ(Encode(shortParity), -14);
    for (unsigned r : {0u, 3u, 10u}) {
        Block wrong = RandomBlock(random, 3, r, 20, true);
        EXPECT_EQ(Encode(wrong), -3) << r;
    }
}

TEST(QlFecRS, RestoresEveryPatternOfUpToRErasuresOnSmallBlocks)
{
    std::mt19937 random(5);
    for (unsigned r : {2u, 4u}) {
        const unsigned k = 6;
        // Built in a lambda so that it can be const. EXPECT is used inside because gtest's ASSERT
        // macros return without a value and cannot stand in a function that returns a Block.
        const Block original = [&] {
            Block block = RandomBlock(random, k, r, 33, false);
            EXPECT_EQ(Encode(block), 0);
            return block;
        }();
        const unsigned n = k + r;
        // Bit p of mask stands for codeword position p. For r = 2, mask 5 sets positions 0 and 2,
        // that is parity 0 and data 0. Limited to r bits, this gives 36 patterns for r = 2 and 385
        // for r = 4.
        for (unsigned mask = 1; mask < (1u << n); ++mask) {
            if (static_cast<unsigned>(__builtin_popcount(mask)) > r) {
                continue;
            }
            std::vector<std::uint32_t> dataErasures;
            std::vector<std::uint32_t> parityErasures;
            for (unsigned position = 0; position < n; ++position) {
                if (mask & (1u << position)) {
                    (position < r ? parityErasures : dataErasures).push_back(position < r ? position : position - r);
                }
            }
            Block damaged = original;
            ASSERT_EQ(Decode(damaged, dataErasures, parityErasures), 0);
            // Only the data is compared: the decoder gets the parity through const pointers, so
            // lost parity columns stay zeroed.
            ASSERT_TRUE(damaged.data == original.data) << "r " << r << " mask " << mask;
        }
    }
}

TEST(QlFecRS, RefusalsWriteNothing)
{
    std::mt19937 random(9);
    Block block = RandomBlock(random, 8, 8, 20, true);
    ASSERT_EQ(Encode(block), 0);
    // A correct restore would write the very bytes that were there and go unnoticed, so the data
    // is replaced by a filler after encoding.
    for (Column& column : block.data) {
        std::fill(column.begin(), column.end(), 0xAA);  // what a write would change
    }
    const Block before = block;
    // Nine erasures; an index outside its columns; one named twice.
    EXPECT_EQ(Decode(block, {0, 1, 2, 3, 4}, {0, 1, 2, 3}, false), -14);
    // There are eight columns of each kind, so 8 is the first index outside. The duplicate in the
    // next line names one loss as two.
    EXPECT_EQ(Decode(block, {8}, {}, false), -3);
    EXPECT_EQ(Decode(block, {1, 1}, {}, false), -3);
    EXPECT_EQ(Decode(block, {1}, {8}, false), -3);
    EXPECT_TRUE(block.data == before.data);
    // More erasures than parity columns.
    Block two = RandomBlock(random, 8, 2, 20, true);
    Encode(two);
    const Block twoBefore = two;
    // Three losses with r = 2: the limit is the block's own r, not the maximum of 8.
    EXPECT_EQ(Decode(two, {0, 1}, {0}, false), -14);
    EXPECT_TRUE(two.data == twoBefore.data);
    // r + k = 161.
    Block large = RandomBlock(random, 153, 8, 4, true);
    // Not encoded, because the refusal concerns the total of 161 symbols and the parity content
    // plays no part.
    const Block largeBefore = large;
    EXPECT_EQ(Decode(large, {0}, {}, false), -14);
    EXPECT_TRUE(large.data == largeBefore.data);
}

TEST(QlFecRS, TheSyndromeDecoderAgreesWithTheColumnDecoder)
{
    std::mt19937 random(13);
    for (int round = 0; round < 200; ++round) {
        const unsigned r = 2 * (1 + random() % 4);
        const unsigned k = 1 + random() % 48;
        std::vector<std::uint8_t> codeword(r + k);
        std::vector<std::uint8_t> data(k);
        for (std::uint8_t& byte : data) {
            byte = static_cast<std::uint8_t>(random());
        }
        // The parity goes to the front of the codeword and the data is copied behind it, the same
        // order as in the column tests.
        QlFecRSEncodeCodeword(r, data.data(), k, codeword.data());
        std::copy(data.begin(), data.end(), codeword.begin() + r);
        const std::vector<std::uint8_t> original = codeword;
        std::vector<std::uint32_t> positions(r + k);
        for (unsigned i = 0; i < r + k; ++i) {
            positions[i] = i;
        }
        std::shuffle(positions.begin(), positions.end(), random);
        // The first e shuffled positions serve as erasures, which makes them distinct; e runs from
        // 1 to r.
        const unsigned e = 1 + random() % r;
        for (unsigned m = 0; m < e; ++m) {
            // The random byte may happen to equal the true one. That is still a valid erasure,
            // since the decoder is told which positions to distrust, not that their values are
            // wrong.
            codeword[positions[m]] = static_cast<std::uint8_t>(random());
        }
        QlFecRSWork work{};
        ASSERT_EQ(decode_rs(&work, codeword.data(), r + k, k, positions.data(), e), 0);
        ASSERT_EQ(codeword, original) << "r " << r << " k " << k << " e " << e;
    }
}

#if KIT_HAVE_LIBFEC
// libfec's codeword runs from the highest power down: its data[k-1-j] is our data symbol j and
// its parity[r-1-i] our parity symbol i.
class LibFec {
public:
    // init_rs_char takes symbol size, field polynomial, first root, root step, number of roots and
    // padding. The full code has 255 symbols and the padding shortens it to k + r: k = 48 and r =
    // 8 leave 199. 0x171 is x^8 plus the 0x71 checked above, so both sides work in the same field.
    LibFec(unsigned r, unsigned k) : m_r(r), m_k(k), m_rs(init_rs_char(8, 0x171, 0, 1, static_cast<int>(r),
                                                                        static_cast<int>(255 - (k + r))))
    {
    }
    ~LibFec() { free_rs_char(m_rs); }
    // The object owns the codec handle, and a copy would free it twice.
    LibFec(const LibFec&) = delete;
    LibFec& operator=(const LibFec&) = delete;

    // init_rs_char returns null when it cannot build the codec, so this has to be checked before
    // Parity or Restore.
    bool ok() const { return m_rs != nullptr; }

    // Parity of one column position.
    std::vector<std::uint8_t> Parity(const std::vector<std::uint8_t>& symbols)
    {
        std::vector<std::uint8_t> theirs(m_k);
        // With k = 3, our symbols 0, 1, 2 become theirs 2, 1, 0.
        for (unsigned j = 0; j < m_k; ++j) {
            theirs[m_k - 1 - j] = symbols[j];
        }
        std::vector<std::uint8_t> parity(m_r);
        encode_rs_char(m_rs, theirs.data(), parity.data());
        std::vector<std::uint8_t> ours(m_r);
        for (unsigned i = 0; i < m_r; ++i) {
            ours[i] = parity[m_r - 1 - i];
        }
        return ours;
    }

    // Restores the erased positions (our codeword positions) of a codeword in our order.
    bool Restore(std::vector<std::uint8_t>& codeword, const std::vector<int>& positions)
    {
        const unsigned n = m_r + m_k;
        std::vector<std::uint8_t> theirs(n);
        for (unsigned position = 0; position < n; ++position) {
            // One reversal covers both parts: data j at r + j lands on k - 1 - j, and parity i
            // lands on k + (r - 1 - i), behind the data.
            theirs[n - 1 - position] = codeword[position];
        }
        std::vector<int> erasures;
        for (int position : positions) {
            erasures.push_back(static_cast<int>(n) - 1 - position);
        }
        const int corrected = decode_rs_char(m_rs, theirs.data(), erasures.data(), static_cast<int>(erasures.size()));
        for (unsigned position = 0; position < n; ++position) {
            codeword[position] = theirs[n - 1 - position];
        }
        // decode_rs_char returns a count of corrected symbols, or -1 if it gives up. The codeword
        // has been written back in either case.
        return corrected >= 0;
    }

private:
    unsigned m_r;
    unsigned m_k;
    void* m_rs;
};
#endif

// As a function this lets the test below use an ordinary if ahead of the part that compiles only
// with libfec.
bool LibFecMissing()
{
#if KIT_HAVE_LIBFEC
    return false;
#else
    return true;
#endif
}

// Random blocks of k <= 48 and r in {2, 4, 6, 8}: our parity is libfec's, and libfec and we
// restore the same symbols from the same erasures.
TEST(QlFecRS, AgreesWithLibfec)
{
    // Without libfec the test is skipped, except where CI is set in the environment, whatever its
    // value: there it fails, so the comparison cannot drop out unnoticed. FAIL and GTEST_SKIP both
    // return from the test.
    if (LibFecMissing()) {
        if (std::getenv("CI") != nullptr) {
            FAIL() << "libfec (Debian libfec-dev) is not installed";
        }
        GTEST_SKIP() << "libfec (Debian libfec-dev) is not installed";
    }
#if KIT_HAVE_LIBFEC
    std::mt19937 random(17);
    for (unsigned r : {2u, 4u, 6u, 8u}) {
        for (int round = 0; round < 12; ++round) {
            const unsigned k = 1 + random() % 48;
            LibFec libfec(r, k);
            ASSERT_TRUE(libfec.ok());
            Block block = RandomBlock(random, k, r, 64, false);
            ASSERT_EQ(Encode(block), 0);
            const std::size_t length = block.parity[0].size();
            // One codeword for each byte position, in our order, kept so that libfec can restore
            // it later.
            std::vector<std::vector<std::uint8_t>> codewords(length, std::vector<std::uint8_t>(r + k));
            for (std::size_t p = 0; p < length; ++p) {
                std::vector<std::uint8_t> symbols(k);
                for (unsigned j = 0; j < k; ++j) {
                    symbols[j] = p < block.data[j].size() ? block.data[j][p] : 0;
                    codewords[p][r + j] = symbols[j];
                }
                const std::vector<std::uint8_t> theirs = libfec.Parity(symbols);
                for (unsigned i = 0; i < r; ++i) {
                    ASSERT_EQ(block.parity[i][p], theirs[i]) << "r " << r << " k " << k << " position " << p;
                    codewords[p][i] = theirs[i];
                }
            }
            // Up to r erasures anywhere in the codeword.
            std::vector<int> positions(r + k);
            for (unsigned i = 0; i < r + k; ++i) {
                positions[i] = static_cast<int>(i);
            }
            std::shuffle(positions.begin(), positions.end(), random);
            // Leaves 1 to r different positions.
            positions.resize(1 + random() % r);
            std::vector<std::uint32_t> dataErasures;
            std::vector<std::uint32_t> parityErasures;
            for (int position : positions) {
                // Decode wants indexes within each kind: with r = 4, position 3 is parity column 3
                // and position 6 is data column 2.
                if (static_cast<unsigned>(position) < r) {
                    parityErasures.push_back(static_cast<std::uint32_t>(position));
                } else {
                    dataErasures.push_back(static_cast<std::uint32_t>(position) - r);
                }
            }
            Block damaged = block;
            ASSERT_EQ(Decode(damaged, dataErasures, parityErasures), 0);
            for (std::size_t p = 0; p < length; ++p) {
                std::vector<std::uint8_t> codeword = codewords[p];
                for (int position : positions) {
                    codeword[static_cast<std::size_t>(position)] = 0;
                }
                ASSERT_TRUE(libfec.Restore(codeword, positions));
                for (std::uint32_t j : dataErasures) {
                    // Past the end of a short column the symbol is an implied zero, with no byte
                    // to compare.
                    if (p < damaged.data[j].size()) {
                        ASSERT_EQ(damaged.data[j][p], codeword[r + j]) << "r " << r << " k " << k;
                    }
                }
            }
            EXPECT_TRUE(damaged.data == block.data);
        }
    }
#endif
}

}  // namespace
}  // namespace Quellin
