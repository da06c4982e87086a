/*
 * Multiplies input rows, already converted to bf16 or unsigned bytes, by packed weights and writes
 * float results into y for panel pairs [firstPair, endPair), where pair q is the 16-column panels
 * 2q and 2q + 1, columns 32q to 32q + 31. productPortable walks one row and one panel at a time;
 * the AVX-512, AVX2 and AMX versions compute a block of rows against a whole pair in a lambda
 * given to productByBlocks, which copies bf16 float sums into y and hands int8 integer sums to
 * finishInt8Block. Off x86-64 the three fast entry points call productPortable.
 */
#include "asr/core/PackedKernels.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#if defined(__x86_64__) && !defined(__clang__)
// target_clones builds avx512f, avx2 and default copies of each marked kernel and picks one when
// the program loads; otherwise the marker is empty and each kernel is compiled once.
#define ASR_PORTABLE_KERNEL __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define ASR_PORTABLE_KERNEL
#endif

namespace asr::packed {

namespace {

constexpr int kPanel = 16;

// How many of `count` columns from firstCol are real outputs, since the last panel can run past
// w.rows(): 100 rows, firstCol 96 and count 32 give 4; a panel wholly past the end gives 0.
int validColumns(const PackedWeights& w, int firstCol, int count)
{
    return std::max(0, std::min(count, w.rows() - firstCol));
}

// Walks the panel pairs [firstPair, endPair) and, for each, the input rows in blocks of
// `Block`: `sums(rows, firstRow, pair, floatSums, intSums)` fills the block's sums [Block, 32]
// (floats for bf16, int32 for int8), which are then written to y.
template <int Block, typename Sums>
void productByBlocks(
    const Input& in, const PackedWeights& w, int firstPair, int endPair, float* y, int ldy, Sums sums)
{
    const bool bf16 = w.format() == PackedFormat::Bf16;
    // Stack buffers of Block rows × 32 columns, reused for every block; with Block 32 each is 4
    // KiB.
    alignas(64) float floatSums[Block * 32];
    alignas(64) std::int32_t intSums[Block * 32];
    for (int q = firstPair; q < endPair; ++q) {
        const int firstCol = 32 * q;
        const int cols = validColumns(w, firstCol, 32);
        for (int r = 0; r < in.rows; r += Block) {
            // The last block may be short: 13 input rows with Block 8 run as 8 then 5, and only
            // those rows reach y.
            const int rows = std::min(Block, in.rows - r);
            sums(rows, r, q, floatSums, intSums);
            // Only the first cols of each row's 32 sums are written, so padding columns never land
            // in y.
            if (bf16)
                for (int i = 0; i < rows; ++i)
                    std::copy(floatSums + 32 * i, floatSums + 32 * i + cols,
                        y + std::size_t(r + i) * std::size_t(ldy) + firstCol);
            else
                finishInt8Block(intSums, 32, in, w, r, rows, firstCol, cols, y, ldy);
        }
    }
}

ASR_PORTABLE_KERNEL void panelBf16(const std::uint16_t* x, const std::uint16_t* panel, int groups, float* out)
{
    // A bf16 value becomes an f32 by putting its 16 bits in the high half of a word. Each group
    // line holds two consecutive k values for each of the 16 columns, so one group advances k by
    // 2.
    float sums[kPanel] = {};
    for (int g = 0; g < groups; ++g) {
        const float x0 = std::bit_cast<float>(std::uint32_t(x[2 * std::size_t(g)]) << 16);
        const float x1 = std::bit_cast<float>(std::uint32_t(x[2 * std::size_t(g) + 1]) << 16);
        const std::uint16_t* line = panel + std::size_t(g) * 2 * kPanel;
        for (int j = 0; j < kPanel; ++j)
            sums[j] += x0 * std::bit_cast<float>(std::uint32_t(line[2 * std::size_t(j)]) << 16)
                + x1 * std::bit_cast<float>(std::uint32_t(line[2 * std::size_t(j) + 1]) << 16);
    }
    std::memcpy(out, sums, sizeof sums);
}

ASR_PORTABLE_KERNEL void panelInt8(
    const std::uint8_t* x, const std::int8_t* panel, int groups, std::int32_t* out)
{
    // Each group line holds four consecutive signed weight bytes per column against four unsigned
    // bytes of x; the products add up in int32 before finishInt8Block writes them to y.
    std::int32_t sums[kPanel] = {};
    for (int g = 0; g < groups; ++g) {
        const std::int8_t* line = panel + std::size_t(g) * 4 * kPanel;
        for (int j = 0; j < kPanel; ++j)
            for (int e = 0; e < 4; ++e)
                sums[j] += std::int32_t(x[4 * g + e]) * std::int32_t(line[4 * j + e]);
    }
    std::memcpy(out, sums, sizeof sums);
}

} // namespace

void productPortable(const Input& in, const PackedWeights& w, int firstPair, int endPair, float* y, int ldy)
{
    const int groups = in.paddedCols / w.groupValues();
    // Pair q is panels 2q and 2q + 1, so this covers the same columns as the block kernels, one
    // panel at a time.
    for (int p = 2 * firstPair; p < 2 * endPair; ++p) {
        const int firstCol = p * kPanel;
        const int cols = validColumns(w, firstCol, kPanel);
        for (int r = 0; r < in.rows; ++r) {
            const std::size_t rowStart = std::size_t(r) * std::size_t(in.paddedCols);
            if (w.format() == PackedFormat::Bf16) {
                float sums[kPanel];
                panelBf16(in.bf16.data() + rowStart, reinterpret_cast<const std::uint16_t*>(w.panel(p)),
                    groups, sums);
                std::copy(sums, sums + cols, y + std::size_t(r) * std::size_t(ldy) + firstCol);
            } else {
                std::int32_t sums[kPanel];
                panelInt8(
                    in.u8.data() + rowStart, reinterpret_cast<const std::int8_t*>(w.panel(p)), groups, sums);
                finishInt8Block(sums, kPanel, in, w, r, 1, firstCol, cols, y, ldy);
            }
        }
    }
}

#if defined(__x86_64__)

namespace {

// Eight rows × two accumulators use 16 of the 32 zmm registers.
constexpr int kRowBlock = 8;

// memcpy reads 4 bytes at any alignment, two bf16 or four u8 values of x, as one word to broadcast
// to every lane.
std::int32_t broadcastWord(const void* source)
{
    std::int32_t word;
    std::memcpy(&word, source, sizeof word);
    return word;
}

// The same 512 bits seen as 32 bf16 values.
__attribute__((target("avx512f,avx512bf16"), always_inline)) inline __m512bh asPairs(__m512i bits)
{
    __m512bh pairs;
    std::memcpy(&pairs, &bits, sizeof pairs);
    return pairs;
}

// `rows` (≤ kRowBlock) rows of x against one panel pair: out [rows, 32].
template <int Rows>
__attribute__((target("avx512f,avx512bw,avx512vl,avx512bf16"))) void pairBf16(const std::uint16_t* x, int ldx,
    const std::uint8_t* panel0, const std::uint8_t* panel1, int groups, float* out)
{
    __m512 sums0[Rows], sums1[Rows];
    for (int r = 0; r < Rows; ++r)
        sums0[r] = sums1[r] = _mm512_setzero_ps();
    for (int g = 0; g < groups; ++g) {
        // Each group of a panel is one 64-byte line, 16 columns of two bf16 values, and the
        // aligned load needs it on a 64-byte boundary. _mm512_dpbf16_ps multiplies each lane's
        // pair by x's broadcast pair and adds both products into that lane's sum, so lane j of
        // sums0 is column j of panel 2q.
        const auto w0 = asPairs(_mm512_load_si512(panel0 + std::size_t(g) * 64));
        const auto w1 = asPairs(_mm512_load_si512(panel1 + std::size_t(g) * 64));
        for (int r = 0; r < Rows; ++r) {
            const auto pair
                = asPairs(_mm512_set1_epi32(broadcastWord(x + std::size_t(r) * ldx + 2 * std::size_t(g))));
            sums0[r] = _mm512_dpbf16_ps(sums0[r], pair, w0);
            sums1[r] = _mm512_dpbf16_ps(sums1[r], pair, w1);
        }
    }
    for (int r = 0; r < Rows; ++r) {
        // Row r of out holds 32 sums: panel 2q's 16 columns, then panel 2q + 1's.
        _mm512_storeu_ps(out + 32 * std::size_t(r), sums0[r]);
        _mm512_storeu_ps(out + 32 * std::size_t(r) + 16, sums1[r]);
    }
}

template <int Rows>
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vnni"))) void pairInt8(const std::uint8_t* x, int ldx,
    const std::uint8_t* panel0, const std::uint8_t* panel1, int groups, std::int32_t* out)
{
    __m512i sums0[Rows], sums1[Rows];
    for (int r = 0; r < Rows; ++r)
        sums0[r] = sums1[r] = _mm512_setzero_si512();
    for (int g = 0; g < groups; ++g) {
        const __m512i w0 = _mm512_load_si512(panel0 + std::size_t(g) * 64);
        const __m512i w1 = _mm512_load_si512(panel1 + std::size_t(g) * 64);
        for (int r = 0; r < Rows; ++r) {
            const __m512i quad
                = _mm512_set1_epi32(broadcastWord(x + std::size_t(r) * ldx + 4 * std::size_t(g)));
            // _mm512_dpbusd_epi32 multiplies x's four unsigned bytes by each lane's four signed
            // bytes and adds the four products to that lane's int32 sum.
            sums0[r] = _mm512_dpbusd_epi32(sums0[r], quad, w0);
            sums1[r] = _mm512_dpbusd_epi32(sums1[r], quad, w1);
        }
    }
    for (int r = 0; r < Rows; ++r) {
        _mm512_storeu_si512(out + 32 * std::size_t(r), sums0[r]);
        _mm512_storeu_si512(out + 32 * std::size_t(r) + 16, sums1[r]);
    }
}

// Turns the runtime row count into a template argument: the fold tries every Rows + 1 from 1 to
// kRowBlock and calls only the match, so 5 rows run pairBf16<5> or pairInt8<5>; a count outside
// that range runs nothing.
template <typename Element, typename Sum, int... Rows>
void runRowBlock(int rows, const Element* x, int ldx, const std::uint8_t* panel0, const std::uint8_t* panel1,
    int groups, Sum* out, std::integer_sequence<int, Rows...>)
{
    const auto one = [&](auto count) {
        // Choosing by Sum at compile time keeps each instance from naming the other element type's
        // kernel.
        if constexpr (std::is_same_v<Sum, float>)
            pairBf16<decltype(count)::value>(x, ldx, panel0, panel1, groups, out);
        else
            pairInt8<decltype(count)::value>(x, ldx, panel0, panel1, groups, out);
    };
    ((rows == Rows + 1 ? one(std::integral_constant<int, Rows + 1>{}) : void()), ...);
}

} // namespace

// Unlike the AVX2 version, this computes exactly the block's valid rows.
void productAvx512(const Input& in, const PackedWeights& w, int firstPair, int endPair, float* y, int ldy)
{
    const int groups = in.paddedCols / w.groupValues();
    productByBlocks<kRowBlock>(in, w, firstPair, endPair, y, ldy,
        [&](int rows, int r, int q, float* floatSums, std::int32_t* intSums) {
            const std::size_t rowStart = std::size_t(r) * std::size_t(in.paddedCols);
            if (w.format() == PackedFormat::Bf16)
                runRowBlock(rows, in.bf16.data() + rowStart, in.paddedCols, w.panel(2 * q),
                    w.panel(2 * q + 1), groups, floatSums, std::make_integer_sequence<int, kRowBlock>{});
            else
                runRowBlock(rows, in.u8.data() + rowStart, in.paddedCols, w.panel(2 * q), w.panel(2 * q + 1),
                    groups, intSums, std::make_integer_sequence<int, kRowBlock>{});
        });
}

namespace {

// Two rows × four 8-lane accumulators use 8 ymm registers, leaving room for the widened weights.
constexpr int kAvx2RowBlock = 2;

// `Rows` rows of x against one panel pair, the pairs widened to f32 in registers: the high
// half of each 32-bit word is the odd value's f32, the low half shifted up the even one's.
template <int Rows>
__attribute__((target("avx2,fma"))) void pairBf16Avx2(const std::uint16_t* x, int ldx,
    const std::uint8_t* panel0, const std::uint8_t* panel1, int groups, float* out)
{
    __m256 sums[Rows][4];
    for (int r = 0; r < Rows; ++r)
        for (int c = 0; c < 4; ++c)
            sums[r][c] = _mm256_setzero_ps();
    // Each 32-bit word of a line is one column's bf16 pair, even value low: masking keeps the odd
    // value as f32, and shifting left 16 turns the even one into f32.
    const __m256i highHalves = _mm256_set1_epi32(std::int32_t(0xFFFF0000u));
    for (int g = 0; g < groups; ++g) {
        const std::uint8_t* lines[2] = {panel0 + std::size_t(g) * 64, panel1 + std::size_t(g) * 64};
        for (int c = 0; c < 4; ++c) {
            // c 0 and 1 are the two 32-byte halves of panel 2q's line, c 2 and 3 those of panel 2q
            // + 1, so sums[r][c] covers columns 8c to 8c + 7 of the pair.
            const __m256i words
                = _mm256_load_si256(reinterpret_cast<const __m256i*>(lines[c / 2] + 32 * std::size_t(c % 2)));
            const __m256 even = _mm256_castsi256_ps(_mm256_slli_epi32(words, 16));
            const __m256 odd = _mm256_castsi256_ps(_mm256_and_si256(words, highHalves));
            for (int r = 0; r < Rows; ++r) {
                const std::uint16_t* pair = x + std::size_t(r) * std::size_t(ldx) + 2 * std::size_t(g);
                const __m256 x0 = _mm256_set1_ps(std::bit_cast<float>(std::uint32_t(pair[0]) << 16));
                const __m256 x1 = _mm256_set1_ps(std::bit_cast<float>(std::uint32_t(pair[1]) << 16));
                // x's even value meets the even weights and its odd value the odd weights, the
                // same sum one dpbf16 step forms.
                sums[r][c] = _mm256_fmadd_ps(x1, odd, _mm256_fmadd_ps(x0, even, sums[r][c]));
            }
        }
    }
    for (int r = 0; r < Rows; ++r)
        for (int c = 0; c < 4; ++c)
            _mm256_storeu_ps(out + 32 * std::size_t(r) + 8 * std::size_t(c), sums[r][c]);
}

template <int Rows>
__attribute__((target("avx2,avxvnni"))) void pairInt8Avx2(const std::uint8_t* x, int ldx,
    const std::uint8_t* panel0, const std::uint8_t* panel1, int groups, std::int32_t* out)
{
    __m256i sums[Rows][4];
    for (int r = 0; r < Rows; ++r)
        for (int c = 0; c < 4; ++c)
            sums[r][c] = _mm256_setzero_si256();
    for (int g = 0; g < groups; ++g) {
        const std::uint8_t* lines[2] = {panel0 + std::size_t(g) * 64, panel1 + std::size_t(g) * 64};
        __m256i weights[4];
        for (int c = 0; c < 4; ++c)
            weights[c]
                = _mm256_load_si256(reinterpret_cast<const __m256i*>(lines[c / 2] + 32 * std::size_t(c % 2)));
        for (int r = 0; r < Rows; ++r) {
            // _mm256_dpbusd_avx_epi32 adds four unsigned-by-signed byte products per lane into the
            // lane's int32 sum.
            const __m256i quad = _mm256_set1_epi32(
                broadcastWord(x + std::size_t(r) * std::size_t(ldx) + 4 * std::size_t(g)));
            for (int c = 0; c < 4; ++c)
                sums[r][c] = _mm256_dpbusd_avx_epi32(sums[r][c], quad, weights[c]);
        }
    }
    for (int r = 0; r < Rows; ++r)
        for (int c = 0; c < 4; ++c)
            _mm256_storeu_si256(
                reinterpret_cast<__m256i*>(out + 32 * std::size_t(r) + 8 * std::size_t(c)), sums[r][c]);
}

} // namespace

void productAvx2(const Input& in, const PackedWeights& w, int firstPair, int endPair, float* y, int ldy)
{
    const int groups = in.paddedCols / w.groupValues();
    // Rows past the input are zero padding: a whole block is always safe to read.
    productByBlocks<kAvx2RowBlock>(
        in, w, firstPair, endPair, y, ldy, [&](int, int r, int q, float* floatSums, std::int32_t* intSums) {
            const std::size_t rowStart = std::size_t(r) * std::size_t(in.paddedCols);
            if (w.format() == PackedFormat::Bf16)
                pairBf16Avx2<kAvx2RowBlock>(in.bf16.data() + rowStart, in.paddedCols, w.panel(2 * q),
                    w.panel(2 * q + 1), groups, floatSums);
            else
                pairInt8Avx2<kAvx2RowBlock>(in.u8.data() + rowStart, in.paddedCols, w.panel(2 * q),
                    w.panel(2 * q + 1), groups, intSums);
        });
}

namespace {

// Palette 1 with tiles 0–7 all 16 rows of 64 bytes: C tiles 0–3 (a 32 × 32 block of sums),
// A tiles 4–5 (32 rows of x), B tiles 6–7 (a panel pair).
struct alignas(64) TileConfig {
    // The 64 bytes ldtilecfg reads: palette, start row, 14 reserved bytes, each of 16 tiles' bytes
    // per row, then their row counts.
    std::uint8_t palette = 1;
    std::uint8_t startRow = 0;
    std::uint8_t reserved[14] = {};
    std::uint16_t bytesPerRow[16] = {};
    std::uint8_t rows[16] = {};
};

constexpr TileConfig sixteenRowsOf64Bytes()
{
    TileConfig config;
    for (int t = 0; t < 8; ++t) {
        config.bytesPerRow[t] = 64;
        config.rows[t] = 16;
    }
    return config;
}

// A constant in memory: ldtilecfg's intrinsic tells the compiler it reads only 8 bytes,
// so a configuration built on the stack may lose its other stores.
constexpr TileConfig kTileConfig = sixteenRowsOf64Bytes();

__attribute__((target("amx-tile"))) void configureTiles()
{
    // Has to run before any tile instruction on this thread; productAmx calls it at the start of
    // every product.
    _tile_loadconfig(&kTileConfig);
}

// One 32 × 32 block: rows [r, r + 32) of x against panel pair q, over all of k.
__attribute__((target("amx-tile,amx-bf16,amx-int8"))) void amxBlock(
    bool bf16, const std::uint8_t* x, std::size_t strideX, const PackedWeights& w, int q, void* out)
{
    const std::uint8_t* panel0 = w.panel(2 * q);
    const std::uint8_t* panel1 = w.panel(2 * q + 1);
    // Each k-step reads 64 bytes of every x row, 32 bf16 or 64 u8 values; paddedCols 1024 in bf16
    // gives strideX 2048 and 32 steps.
    const int steps = int(strideX / 64); // 64 bytes of x per k-step either way
    _tile_zero(0);
    _tile_zero(1);
    _tile_zero(2);
    _tile_zero(3);
    for (int s = 0; s < steps; ++s) {
        // Tile 4 holds rows r to r + 15 and tile 5 rows r + 16 to r + 31, so 32 rows are read even
        // when fewer are valid.
        _tile_loadd(4, x + std::size_t(s) * 64, strideX);
        _tile_loadd(5, x + 16 * strideX + std::size_t(s) * 64, strideX);
        // Each panel k-step is one 1 KiB block, 16 rows of 64 bytes, in the layout the tile
        // products take.
        _tile_loadd(6, panel0 + std::size_t(s) * 1024, 64);
        _tile_loadd(7, panel1 + std::size_t(s) * 1024, 64);
        if (bf16) {
            // Tile 0 gets the top 16 rows against panel 2q, tile 1 against panel 2q + 1, and tiles
            // 2 and 3 the bottom 16 rows likewise.
            _tile_dpbf16ps(0, 4, 6);
            _tile_dpbf16ps(1, 4, 7);
            _tile_dpbf16ps(2, 5, 6);
            _tile_dpbf16ps(3, 5, 7);
        } else {
            _tile_dpbusd(0, 4, 6);
            _tile_dpbusd(1, 4, 7);
            _tile_dpbusd(2, 5, 6);
            _tile_dpbusd(3, 5, 7);
        }
    }
    auto* sums = static_cast<std::uint8_t*>(out);
    // Into a [32, 32] array of 4-byte sums, 128 bytes per row: tile 1 starts 64 bytes, or 16
    // columns, in, and tiles 2 and 3 at row 16.
    _tile_stored(0, sums, 128);
    _tile_stored(1, sums + 64, 128);
    _tile_stored(2, sums + std::size_t(16) * 128, 128);
    _tile_stored(3, sums + std::size_t(16) * 128 + 64, 128);
}

__attribute__((target("amx-tile"))) void releaseTiles()
{
    _tile_release();
}

} // namespace

void productAmx(const Input& in, const PackedWeights& w, int firstPair, int endPair, float* y, int ldy)
{
    const bool bf16 = w.format() == PackedFormat::Bf16;
    // Bytes per row of x: 2 per bf16 value, 1 per int8 value.
    const std::size_t strideX = std::size_t(in.paddedCols) * (bf16 ? 2 : 1);
    const std::uint8_t* x = bf16 ? reinterpret_cast<const std::uint8_t*>(in.bf16.data()) : in.u8.data();
    // One configuration serves every block of this call; the tiles are released after the last.
    configureTiles();
    // The panel pair stays in L2 while every block of rows passes it; x is the smaller operand.
    productByBlocks<32>(
        in, w, firstPair, endPair, y, ldy, [&](int, int r, int q, float* floatSums, std::int32_t* intSums) {
            amxBlock(bf16, x + std::size_t(r) * strideX, strideX, w, q,
                bf16 ? static_cast<void*>(floatSums) : intSums);
        });
    releaseTiles();
}

#else

void productAvx2(const Input& in, const PackedWeights& w, int firstPair, int endPair, float* y, int ldy)
{
    productPortable(in, w, firstPair, endPair, y, ldy);
}

void productAvx512(const Input& in, const PackedWeights& w, int firstPair, int endPair, float* y, int ldy)
{
    productPortable(in, w, firstPair, endPair, y, ldy);
}

void productAmx(const Input& in, const PackedWeights& w, int firstPair, int endPair, float* y, int ldy)
{
    productPortable(in, w, firstPair, endPair, y, ldy);
}

#endif

} // namespace asr::packed
