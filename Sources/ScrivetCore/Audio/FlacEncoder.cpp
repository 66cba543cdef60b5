#include "ScrivetCore/Audio/FlacEncoder.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <type_traits>

namespace scrivet::FlacEncoder {
namespace {

constexpr int maxFixedOrder = 4;
constexpr int maxRiceParameter = 14; // 15 is the escape code, never written

template <typename T, unsigned Polynomial>
constexpr std::array<T, 256> crcTable() {
    constexpr int width = 8 * sizeof(T);
    constexpr T top = static_cast<T>(T{1} << (width - 1));
    std::array<T, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        T crc = static_cast<T>(byte << (width - 8));
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<T>((crc & top) ? (crc << 1) ^ Polynomial : crc << 1);
        table[byte] = crc;
    }
    return table;
}

constexpr auto crc8Table = crcTable<std::uint8_t, 0x07>();
constexpr auto crc16Table = crcTable<std::uint16_t, 0x8005>();

// 0, −1, 1, −2, 2 … → 0, 1, 2, 3, 4 …
std::uint64_t folded(std::int64_t residual) {
    return (static_cast<std::uint64_t>(residual) << 1) ^ static_cast<std::uint64_t>(residual >> 63);
}

// Σ (u >> k) over folded residuals (`std::uint32_t`, already folded) or residuals (`std::int64_t`); once the
// sum reaches `bound` it may stop and return a partial sum.
template <typename T>
std::uint64_t riceSum(std::span<const T> values, int k, std::uint64_t bound) {
    constexpr std::size_t stride = 512; // values between checks of the bound, so the inner loop stays simple
    std::uint64_t sum = 0;
    for (std::size_t start = 0; start < values.size(); start += stride) {
        const std::size_t end = std::min(values.size(), start + stride);
        if constexpr (std::is_same_v<T, std::uint32_t>) {
            // Folded residuals of 16-bit samples stay below 2^21: 512 of them fit 32 bits.
            std::uint32_t part = 0;
            for (std::size_t i = start; i < end; ++i) part += values[i] >> k;
            sum += part;
        } else {
            for (std::size_t i = start; i < end; ++i) sum += folded(values[i]) >> k;
        }
        if (sum >= bound) break;
    }
    return sum;
}

// The Rice search of bestRice, given Σu. bits(k) is convex in k: bits(k+1) − bits(k) = m − Σ⌈(u >> k) / 2⌉,
// and that sum shrinks as k grows. So the smallest k of least bits is found by walking from an estimate
// towards fewer bits, each candidate's sum stopping as soon as it cannot win; the result is that of
// trying every k from 0 to 14.
template <typename T>
RiceParameter searchRice(std::span<const T> values, std::uint64_t total) {
    if (values.empty()) return {0, 0};
    const auto m = static_cast<std::int64_t>(values.size());
    auto bitsOf = [&](int k, std::int64_t limit) {
        const std::int64_t fixed = m * (k + 1);
        if (k == 0) return fixed + static_cast<std::int64_t>(total);
        const std::uint64_t bound = limit <= fixed ? 0 : static_cast<std::uint64_t>(limit - fixed);
        return fixed + static_cast<std::int64_t>(riceSum(values, k, bound));
    };
    int k = 0;
    for (std::uint64_t mean = total / static_cast<std::uint64_t>(m); mean > 1 && k < maxRiceParameter; mean >>= 1) ++k;
    std::int64_t bits = bitsOf(k, std::numeric_limits<std::int64_t>::max());
    bool movedDown = false;
    while (k > 0) {
        const std::int64_t below = bitsOf(k - 1, bits + 1);
        if (below > bits) break;
        --k;
        bits = below;
        movedDown = true;
    }
    while (!movedDown && k < maxRiceParameter) {
        const std::int64_t above = bitsOf(k + 1, bits);
        if (above >= bits) break;
        ++k;
        bits = above;
    }
    return {k, bits};
}

void writeSample(BitWriter& into, std::int16_t sample) {
    into.write(static_cast<std::uint16_t>(sample), 16);
}

// The fixed predictor's residuals of 16-bit samples, folded, and their sum. They are exact in 32 bits
// (|r| ≤ 16 × 32,768), so this equals folding fixedResiduals.
std::uint64_t foldedResidualsInto(std::span<const std::int16_t> x, int order, std::vector<std::uint32_t>& out) {
    const std::size_t n = x.size();
    const auto p = static_cast<std::size_t>(order);
    out.resize(n - p);
    std::uint32_t* u = out.data();
    const std::int16_t* s = x.data();
    auto fold = [](std::int32_t r) { return (static_cast<std::uint32_t>(r) << 1) ^ static_cast<std::uint32_t>(r >> 31); };
    std::uint64_t total = 0;
    switch (order) {
    case 0:
        for (std::size_t i = p; i < n; ++i) total += u[i - p] = fold(s[i]);
        break;
    case 1:
        for (std::size_t i = p; i < n; ++i) total += u[i - p] = fold(s[i] - s[i - 1]);
        break;
    case 2:
        for (std::size_t i = p; i < n; ++i) total += u[i - p] = fold(s[i] - 2 * s[i - 1] + s[i - 2]);
        break;
    case 3:
        for (std::size_t i = p; i < n; ++i) total += u[i - p] = fold(s[i] - 3 * s[i - 1] + 3 * s[i - 2] - s[i - 3]);
        break;
    default:
        for (std::size_t i = p; i < n; ++i)
            total += u[i - p] = fold(s[i] - 4 * s[i - 1] + 6 * s[i - 2] - 4 * s[i - 3] + s[i - 4]);
        break;
    }
    return total;
}

// The residual section: method 00, partition order 0, parameter k, then each folded value as the quotient
// in zero bits, a 1 bit and the k low bits. Codes gather in a local 64-bit buffer and reach the writer
// 32 bits at a time; the bits are those of one write per code.
void writeRiceResidual(BitWriter& into, std::span<const std::uint32_t> values, int k) {
    into.write(static_cast<std::uint32_t>(k), 2 + 4 + 4);
    std::uint64_t pending = 0;
    int pendingBits = 0;
    auto put = [&](std::uint32_t code, int bits) { // bits ≤ 32
        if (pendingBits + bits > 64) {
            into.write(static_cast<std::uint32_t>(pending >> (pendingBits - 32)), 32);
            pendingBits -= 32;
        }
        pending = (pending << bits) | code;
        pendingBits += bits;
    };
    const std::uint32_t lowMask = (std::uint32_t{1} << k) - 1;
    for (const std::uint32_t u : values) {
        std::uint32_t quotient = u >> k;
        while (quotient + 1 + static_cast<std::uint32_t>(k) > 32) {
            const std::uint32_t zeros = std::min<std::uint32_t>(quotient, 32);
            put(0, static_cast<int>(zeros));
            quotient -= zeros;
        }
        put((std::uint32_t{1} << k) | (u & lowMask), static_cast<int>(quotient) + 1 + k);
    }
    while (pendingBits > 0) {
        const int bits = std::min(pendingBits, 32);
        into.write(static_cast<std::uint32_t>(pending >> (pendingBits - bits)), bits);
        pendingBits -= bits;
    }
}

struct SubframeScratch {
    std::vector<std::uint32_t> folded;
    std::vector<std::uint32_t> bestFolded;
};

void writeSubframeWith(std::span<const std::int16_t> block, BitWriter& into, SubframeScratch& scratch) {
    const std::size_t n = block.size();
    if (n == 0) return;
    bool constant = true;
    for (std::size_t i = 1; i < n && constant; ++i) constant = block[i] == block[0];
    if (constant) {
        into.write(0x00, 8); // padding bit, type 000000, no wasted bits
        writeSample(into, block[0]);
        return;
    }

    const int maxOrder = static_cast<int>(std::min<std::size_t>(maxFixedOrder, n - 1));
    int bestOrder = 0;
    RiceParameter bestRiceOfOrder{};
    std::int64_t bestCost = 0;
    for (int order = 0; order <= maxOrder; ++order) {
        const std::uint64_t total = foldedResidualsInto(block, order, scratch.folded);
        const RiceParameter rice = searchRice<std::uint32_t>(scratch.folded, total);
        const std::int64_t cost = rice.bits + 16 * order;
        if (order == 0 || cost < bestCost) {
            bestOrder = order;
            bestRiceOfOrder = rice;
            bestCost = cost;
            std::swap(scratch.folded, scratch.bestFolded);
        }
    }

    if (bestCost >= 16 * static_cast<std::int64_t>(n)) {
        into.write(0x02, 8); // type 000001: verbatim
        for (const auto sample : block) writeSample(into, sample);
        return;
    }
    into.write(static_cast<std::uint32_t>(0x10 | (bestOrder << 1)), 8); // type 001ppp: fixed predictor
    for (int i = 0; i < bestOrder; ++i) writeSample(into, block[static_cast<std::size_t>(i)]);
    writeRiceResidual(into, scratch.bestFolded, bestRiceOfOrder.param);
}

// Appends one frame to the writer's bytes (which must be at a byte boundary).
void appendFrame(std::span<const std::int16_t> block, std::int64_t frameIndex, std::int64_t sampleRate,
                 BitWriter& writer, SubframeScratch& scratch) {
    std::string& out = writer.bytes;
    const std::size_t start = out.size();
    const SampleRateCode rateCode = sampleRateCode(sampleRate);
    const auto sizeField = static_cast<std::uint32_t>(block.size() - 1);
    out.push_back(static_cast<char>(0xFF));
    out.push_back(static_cast<char>(0xF8));
    out.push_back(static_cast<char>(0x70 | rateCode.code));
    out.push_back(static_cast<char>(0x08));
    out += utf8CodedNumber(static_cast<std::uint64_t>(frameIndex));
    out.push_back(static_cast<char>((sizeField >> 8) & 0xFF));
    out.push_back(static_cast<char>(sizeField & 0xFF));
    if (rateCode.explicit16) {
        out.push_back(static_cast<char>((sampleRate >> 8) & 0xFF));
        out.push_back(static_cast<char>(sampleRate & 0xFF));
    }
    out.push_back(static_cast<char>(crc8(std::string_view(out).substr(start))));

    writeSubframeWith(block, writer, scratch);
    writer.padToByte();

    const std::uint16_t crc = crc16(std::string_view(out).substr(start));
    out.push_back(static_cast<char>(crc >> 8));
    out.push_back(static_cast<char>(crc & 0xFF));
}

} // namespace

void BitWriter::write(std::uint32_t value, int bits) {
    if (bits <= 0) return;
    while (bits > 32) {
        const int zeros = std::min(bits - 32, 32);
        write(0, zeros);
        bits -= zeros;
    }
    if (bits < 32) value &= (std::uint32_t{1} << bits) - 1;
    accumulator = (accumulator << bits) | value;
    bitCount += bits;
    while (bitCount >= 8) {
        bytes.push_back(static_cast<char>((accumulator >> (bitCount - 8)) & 0xFF));
        bitCount -= 8;
    }
}

void BitWriter::padToByte() {
    write(0, (8 - bitCount % 8) % 8);
}

bool canEncode(std::int64_t sampleRate) {
    return sampleRate > 0 && (!sampleRateCode(sampleRate).explicit16 || sampleRate < 65536);
}

SampleRateCode sampleRateCode(std::int64_t sampleRate) {
    switch (sampleRate) {
    case 88200: return {1, false};
    case 176400: return {2, false};
    case 192000: return {3, false};
    case 8000: return {4, false};
    case 16000: return {5, false};
    case 22050: return {6, false};
    case 24000: return {7, false};
    case 32000: return {8, false};
    case 44100: return {9, false};
    case 48000: return {10, false};
    case 96000: return {11, false};
    default: return {13, true};
    }
}

std::string utf8CodedNumber(std::uint64_t value) {
    if (value < 0x80) return std::string(1, static_cast<char>(value));
    // Continuation bytes carry 6 bits each; the lead byte of an n-byte code carries 7 − n bits.
    int continuation = 1;
    while (continuation < 6 && value >= (std::uint64_t{1} << (6 * continuation + 6 - continuation))) ++continuation;
    std::string out(static_cast<std::size_t>(continuation + 1), '\0');
    for (int i = continuation; i >= 1; --i) {
        out[static_cast<std::size_t>(i)] = static_cast<char>(0x80 | (value & 0x3F));
        value >>= 6;
    }
    const auto lead = static_cast<std::uint8_t>(0xFF00 >> (continuation + 1));
    const auto leadBits = static_cast<std::uint8_t>((1u << (6 - continuation)) - 1);
    out[0] = static_cast<char>(lead | (value & leadBits));
    return out;
}

std::uint8_t crc8(std::string_view bytes) {
    std::uint8_t crc = 0;
    for (const char c : bytes) crc = crc8Table[crc ^ static_cast<std::uint8_t>(c)];
    return crc;
}

std::uint16_t crc16(std::string_view bytes) {
    std::uint16_t crc = 0;
    for (const char c : bytes)
        crc = static_cast<std::uint16_t>((crc << 8) ^ crc16Table[(crc >> 8) ^ static_cast<std::uint8_t>(c)]);
    return crc;
}

std::string streamInfo(std::uint64_t totalSamples, std::int64_t sampleRate) {
    BitWriter w;
    w.write(1, 1);   // last metadata block
    w.write(0, 7);   // STREAMINFO
    w.write(34, 24); // block length
    w.write(static_cast<std::uint32_t>(blockSize), 16); // minimum block size
    w.write(static_cast<std::uint32_t>(blockSize), 16); // maximum block size
    w.write(0, 24); // minimum frame size unknown
    w.write(0, 24); // maximum frame size unknown
    w.write(static_cast<std::uint32_t>(sampleRate), 20);
    w.write(0, 3);  // one channel
    w.write(15, 5); // 16 bits per sample
    w.write(static_cast<std::uint32_t>((totalSamples >> 32) & 0xF), 4);
    w.write(static_cast<std::uint32_t>(totalSamples & 0xFFFFFFFF), 32);
    for (int i = 0; i < 4; ++i) w.write(0, 32); // MD5 not computed
    return std::move(w.bytes);
}

std::vector<std::int64_t> fixedResiduals(std::span<const std::int16_t> samples, int order) {
    std::vector<std::int64_t> r;
    if (order < 0 || order > maxFixedOrder || samples.size() <= static_cast<std::size_t>(order)) return r;
    auto x = [&](std::size_t i) { return static_cast<std::int64_t>(samples[i]); };
    for (std::size_t i = static_cast<std::size_t>(order); i < samples.size(); ++i) {
        switch (order) {
        case 0: r.push_back(x(i)); break;
        case 1: r.push_back(x(i) - x(i - 1)); break;
        case 2: r.push_back(x(i) - 2 * x(i - 1) + x(i - 2)); break;
        case 3: r.push_back(x(i) - 3 * x(i - 1) + 3 * x(i - 2) - x(i - 3)); break;
        default: r.push_back(x(i) - 4 * x(i - 1) + 6 * x(i - 2) - 4 * x(i - 3) + x(i - 4)); break;
        }
    }
    return r;
}

RiceParameter bestRice(std::span<const std::int64_t> residuals) {
    return searchRice(residuals, riceSum(residuals, 0, std::numeric_limits<std::uint64_t>::max()));
}

void writeSubframe(std::span<const std::int16_t> block, BitWriter& into) {
    SubframeScratch scratch;
    writeSubframeWith(block, into, scratch);
}

std::string encodeFrame(std::span<const std::int16_t> block, std::int64_t frameIndex, std::int64_t sampleRate) {
    if (block.empty()) return {};
    BitWriter writer;
    SubframeScratch scratch;
    appendFrame(block, frameIndex, sampleRate, writer, scratch);
    return std::move(writer.bytes);
}

std::string encode(std::span<const std::int16_t> samples, std::int64_t sampleRate) {
    BitWriter writer;
    // A rough upper bound of the output (verbatim frames), reserved once.
    writer.bytes.reserve(42 + samples.size() * 2 + (samples.size() / blockSize + 1) * 24);
    writer.bytes.append("fLaC");
    writer.bytes += streamInfo(samples.size(), sampleRate);
    SubframeScratch scratch;
    scratch.folded.reserve(std::min(samples.size(), blockSize));
    scratch.bestFolded.reserve(std::min(samples.size(), blockSize));
    std::int64_t frameIndex = 0;
    for (std::size_t start = 0; start < samples.size(); start += blockSize, ++frameIndex)
        appendFrame(samples.subspan(start, std::min(blockSize, samples.size() - start)), frameIndex, sampleRate, writer,
                    scratch);
    return std::move(writer.bytes);
}

} // namespace scrivet::FlacEncoder
