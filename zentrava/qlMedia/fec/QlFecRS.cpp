#include "qlMedia/fec/QlFecRS.h"

#include <cstring>
#include <mutex>

#include "qlMedia/fec/QlFecGf.h"

namespace Quellin {

namespace {

constexpr unsigned kMaxDataColumns = 255 - 2;

// One coder's tables: the field, the generators of r = 2, 4, 6, 8 (coefficients, lowest first,
// leading 1 left out) and, per r and data position j, the parity row of x^(r+j) mod g_r.
struct Coder {
    QlGfTables field;
    std::uint8_t generator[kQlRSMaxParity / 2][kQlRSMaxParity];
    std::uint8_t parityOf[kQlRSMaxParity / 2][kMaxDataColumns][kQlRSMaxParity];
    std::once_flag built;
};

Coder g_encoder;
Coder g_decoder;

void Build(Coder* coder)
{
    QlGfBuildTables(&coder->field);
    const QlGfTables& t = coder->field;
    for (unsigned half = 1; half <= kQlRSMaxParity / 2; ++half) {
        const unsigned r = 2 * half;
        // g(x) = (x - alpha^0) ... (x - alpha^(r-1)), built up one root at a time.
        std::uint8_t g[kQlRSMaxParity + 1] = {1};
        for (unsigned root = 0; root < r; ++root) {
            const std::uint8_t a = QlGfPow(t, root);
            for (unsigned i = root + 1; i > 0; --i) {
                g[i] = static_cast<std::uint8_t>(g[i - 1] ^ QlGfMul(t, g[i], a));
            }
            g[0] = QlGfMul(t, g[0], a);
        }
        std::memcpy(coder->generator[half - 1], g, r);
        // x^r mod g = the low coefficients of g (characteristic 2); then one more x per column.
        std::uint8_t row[kQlRSMaxParity];
        std::memcpy(row, g, r);
        for (unsigned j = 0; j < kMaxDataColumns; ++j) {
            std::memcpy(coder->parityOf[half - 1][j], row, r);
            const std::uint8_t top = row[r - 1];
            for (unsigned i = r - 1; i > 0; --i) {
                row[i] = static_cast<std::uint8_t>(row[i - 1] ^ QlGfMul(t, top, g[i]));
            }
            row[0] = QlGfMul(t, top, g[0]);
        }
    }
}

const Coder& Ready(Coder* coder)
{
    std::call_once(coder->built, Build, coder);
    return *coder;
}

std::uint32_t LongestOf(const std::uint32_t* lengths, unsigned count)
{
    std::uint32_t longest = 0;
    for (unsigned i = 0; i < count; ++i) {
        longest = lengths[i] > longest ? lengths[i] : longest;
    }
    return longest;
}

// Solves V y = b for the e x e matrix V (row-major) over the field by Gauss-Jordan; false when
// V is singular.
bool Invert(const QlGfTables& t, std::uint8_t* v, std::uint8_t* inverse, unsigned e)
{
    for (unsigned i = 0; i < e; ++i) {
        for (unsigned j = 0; j < e; ++j) {
            inverse[i * e + j] = i == j ? 1 : 0;
        }
    }
    for (unsigned col = 0; col < e; ++col) {
        unsigned pivot = col;
        while (pivot < e && v[pivot * e + col] == 0) {
            ++pivot;
        }
        if (pivot == e) {
            return false;
        }
        if (pivot != col) {
            for (unsigned j = 0; j < e; ++j) {
                std::swap(v[pivot * e + j], v[col * e + j]);
                std::swap(inverse[pivot * e + j], inverse[col * e + j]);
            }
        }
        const std::uint8_t scale = QlGfInverse(t, v[col * e + col]);
        for (unsigned j = 0; j < e; ++j) {
            v[col * e + j] = QlGfMul(t, v[col * e + j], scale);
            inverse[col * e + j] = QlGfMul(t, inverse[col * e + j], scale);
        }
        for (unsigned row = 0; row < e; ++row) {
            const std::uint8_t factor = v[row * e + col];
            if (row == col || factor == 0) {
                continue;
            }
            for (unsigned j = 0; j < e; ++j) {
                v[row * e + j] ^= QlGfMul(t, factor, v[col * e + j]);
                inverse[row * e + j] ^= QlGfMul(t, factor, inverse[col * e + j]);
            }
        }
    }
    return true;
}

}  // namespace

void QlFecRSEncoderInit()
{
    Ready(&g_encoder);
}

void QlFecRSDecoderInit()
{
    Ready(&g_decoder);
}

void QlFecRSEncodeCodeword(unsigned r, const std::uint8_t* data, unsigned k, std::uint8_t* parity)
{
    const Coder& coder = Ready(&g_encoder);
    const QlGfTables& t = coder.field;
    const std::uint8_t* g = coder.generator[r / 2 - 1];
    std::memset(parity, 0, r);
    // Divide x^r D(x) by g(x): feed the data symbols from the highest position down.
    for (unsigned j = k; j-- > 0;) {
        const std::uint8_t feedback = static_cast<std::uint8_t>(data[j] ^ parity[r - 1]);
        for (unsigned i = r - 1; i > 0; --i) {
            parity[i] = static_cast<std::uint8_t>(parity[i - 1] ^ QlGfMul(t, feedback, g[i]));
        }
        parity[0] = QlGfMul(t, feedback, g[0]);
    }
}

int QlFecRSEncode(std::uint8_t*, std::uint8_t*, unsigned r, std::uint8_t* const* parity, std::uint32_t* parityLengths,
                  unsigned k, const std::uint8_t* const* data, const std::uint32_t* dataLengths)
{
    if (r == 0 || r > kQlRSMaxParity || r % 2 != 0 || parity == nullptr || parityLengths == nullptr ||
        (k > 0 && (data == nullptr || dataLengths == nullptr)) || k > kMaxDataColumns) {
        return -3;
    }
    for (unsigned i = 0; i < r; ++i) {
        if (parity[i] == nullptr) {
            return -3;
        }
    }
    for (unsigned j = 0; j < k; ++j) {
        if (data[j] == nullptr && dataLengths[j] != 0) {
            return -3;
        }
    }
    const std::uint32_t longest = LongestOf(dataLengths, k);
    for (unsigned i = 0; i < r; ++i) {
        if (parityLengths[i] < longest) {
            return -14;
        }
    }
    // The kernel writes every position below the longest data column; zero the rest.
    for (unsigned i = 0; i < r; ++i) {
        std::memset(parity[i] + longest, 0, parityLengths[i] - longest);
        parityLengths[i] = longest;
    }
    if (k == 0 || longest == 0) {
        return 0;
    }
    const Coder& coder = Ready(&g_encoder);
    // coef[i][j]: what data column j adds to parity column i.
    std::uint8_t coef[kQlRSMaxParity * kMaxDataColumns];
    for (unsigned i = 0; i < r; ++i) {
        for (unsigned j = 0; j < k; ++j) {
            coef[i * k + j] = coder.parityOf[r / 2 - 1][j][i];
        }
    }
    const QlGfColumns columns{longest, k, r, coef, data, dataLengths, parity, parityLengths};
    QlGfDotProduct(coder.field, columns, QlGfBestKernel());
    return 0;
}

int QlFecRSDecode(QlFecRSWork*, std::uint8_t*, std::uint32_t*, unsigned r, const std::uint8_t* const* parity,
                  const std::uint32_t* parityLengths, unsigned k, std::uint8_t* const* data,
                  const std::uint32_t* dataLengths, unsigned numDataErasures, const std::uint32_t* dataErasures,
                  unsigned numParityErasures, const std::uint32_t* parityErasures)
{
    if (k == 0 || LongestOf(dataLengths, k) == 0) {
        return 0;
    }
    const unsigned n = r + k;
    const unsigned e = numDataErasures + numParityErasures;
    if (n > kQlRSMaxSymbols || e > kQlRSMaxErasures || e > r) {
        return -14;
    }
    if (numDataErasures == 0) {
        return 0;  // nothing of the data to restore
    }
    // Codeword positions of the erasures; each named once and within its columns.
    std::uint32_t erased[kQlRSMaxErasures];
    bool isErased[kQlRSMaxSymbols] = {};
    for (unsigned m = 0; m < e; ++m) {
        const bool isParity = m < numParityErasures;
        const std::uint32_t index = isParity ? parityErasures[m] : dataErasures[m - numParityErasures];
        const std::uint32_t position = isParity ? index : index + r;
        if ((isParity && index >= r) || (!isParity && index >= k) || isErased[position]) {
            return -3;
        }
        isErased[position] = true;
        erased[m] = position;
    }
    const Coder& coder = Ready(&g_decoder);
    const QlGfTables& t = coder.field;
    // The first e parity checks sum_i c_i alpha^(i j) = 0, j < e, split into erased and known
    // symbols: V c_E = H_K c_K with V[j][m] = alpha^(E_m j). So c_E = V^-1 H_K c_K.
    std::uint8_t v[kQlRSMaxErasures * kQlRSMaxErasures];
    std::uint8_t inverse[kQlRSMaxErasures * kQlRSMaxErasures];
    for (unsigned j = 0; j < e; ++j) {
        for (unsigned m = 0; m < e; ++m) {
            v[j * e + m] = QlGfPow(t, erased[m] * j);
        }
    }
    if (!Invert(t, v, inverse, e)) {
        return -14;
    }
    // Inputs: the known symbols in codeword order; outputs: the erased data columns.
    const std::uint8_t* inputs[kQlRSMaxSymbols];
    std::uint32_t inputLengths[kQlRSMaxSymbols];
    std::uint32_t inputPositions[kQlRSMaxSymbols];
    unsigned known = 0;
    for (unsigned position = 0; position < n; ++position) {
        if (isErased[position]) {
            continue;
        }
        inputs[known] = position < r ? parity[position] : data[position - r];
        inputLengths[known] = position < r ? parityLengths[position] : dataLengths[position - r];
        inputPositions[known] = position;
        ++known;
    }
    std::uint8_t coef[kQlRSMaxErasures * kQlRSMaxSymbols];
    std::uint8_t* outputs[kQlRSMaxErasures];
    std::uint32_t outputLengths[kQlRSMaxErasures];
    unsigned numOutputs = 0;
    for (unsigned m = numParityErasures; m < e; ++m) {
        for (unsigned s = 0; s < known; ++s) {
            std::uint8_t sum = 0;
            for (unsigned j = 0; j < e; ++j) {
                sum ^= QlGfMul(t, inverse[m * e + j], QlGfPow(t, inputPositions[s] * j));
            }
            coef[numOutputs * known + s] = sum;
        }
        const std::uint32_t column = erased[m] - r;
        outputs[numOutputs] = data[column];
        outputLengths[numOutputs] = dataLengths[column];
        ++numOutputs;
    }
    // Positions past the longest data column are all zero: nothing to restore there.
    const QlGfColumns columns{LongestOf(dataLengths, k), known, numOutputs, coef, inputs, inputLengths, outputs,
                              outputLengths};
    QlGfDotProduct(t, columns, QlGfBestKernel());
    return 0;
}

int decode_rs(QlFecRSWork* work, std::uint8_t* codeword, unsigned n, unsigned k, const std::uint32_t* erasures,
              unsigned numErasures)
{
    const unsigned r = n - k;
    if (work == nullptr || codeword == nullptr || r > kQlRSMaxParity || numErasures > r) {
        return -1;
    }
    const QlGfTables& t = Ready(&g_decoder).field;
    bool any = false;
    for (unsigned j = 0; j < r; ++j) {
        std::uint8_t s = 0;
        for (unsigned i = 0; i < n; ++i) {
            s ^= QlGfMul(t, codeword[i], QlGfPow(t, i * j));
        }
        work->syndromes[j] = s;
        any = any || s != 0;
    }
    if (!any) {
        return 0;
    }
    // Erasure locator: the product of (1 - alpha^position x).
    std::memset(work->locator, 0, sizeof work->locator);
    work->locator[0] = 1;
    for (unsigned m = 0; m < numErasures; ++m) {
        const std::uint8_t x = QlGfPow(t, erasures[m]);
        for (unsigned i = m + 1; i > 0; --i) {
            work->locator[i] ^= QlGfMul(t, x, work->locator[i - 1]);
        }
    }
    // Evaluator: S(x) times the locator, mod x^r.
    for (unsigned i = 0; i < r; ++i) {
        std::uint8_t sum = 0;
        for (unsigned j = 0; j <= i && j <= numErasures; ++j) {
            sum ^= QlGfMul(t, work->locator[j], work->syndromes[i - j]);
        }
        work->evaluator[i] = sum;
    }
    // Forney, first root alpha^0: value = X * Omega(X^-1) / Lambda'(X^-1).
    for (unsigned m = 0; m < numErasures; ++m) {
        const std::uint8_t x = QlGfPow(t, erasures[m]);
        const std::uint8_t xInverse = QlGfInverse(t, x);
        std::uint8_t omega = 0;
        std::uint8_t power = 1;
        for (unsigned i = 0; i < r; ++i) {
            omega ^= QlGfMul(t, work->evaluator[i], power);
            power = QlGfMul(t, power, xInverse);
        }
        // The formal derivative keeps the odd terms: sum of locator[2i+1] x^(2i).
        std::uint8_t derivative = 0;
        const std::uint8_t square = QlGfMul(t, xInverse, xInverse);
        power = 1;
        for (unsigned i = 1; i <= numErasures; i += 2) {
            derivative ^= QlGfMul(t, work->locator[i], power);
            power = QlGfMul(t, power, square);
        }
        if (derivative == 0) {
            return -1;
        }
        codeword[erasures[m]] ^= QlGfMul(t, QlGfMul(t, x, omega), QlGfInverse(t, derivative));
    }
    return 0;
}

}  // namespace Quellin
