#include "ScrivetCore/Audio/FlacEncoder.hpp"

#include <array>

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

std::uint64_t folded(std::int64_t residual) {
    return residual >= 0 ? 2 * static_cast<std::uint64_t>(residual) : 2 * static_cast<std::uint64_t>(-(residual + 1)) + 1;
}

void writeSample(BitWriter& into, std::int16_t sample) {
    into.write(static_cast<std::uint16_t>(sample), 16);
}

// fixedResiduals into a buffer that is reused across orders and blocks.
void fixedResidualsInto(std::span<const std::int16_t> x, int order, std::vector<std::int64_t>& out) {
    out.clear();
    if (order < 0 || order > maxFixedOrder || x.size() <= static_cast<std::size_t>(order)) return;
    out.resize(x.size() - static_cast<std::size_t>(order));
    std::int64_t* r = out.data();
    const std::size_t n = x.size();
    const auto p = static_cast<std::size_t>(order);
    auto s = [&](std::size_t i) { return static_cast<std::int64_t>(x[i]); };
    switch (order) {
    case 0:
        for (std::size_t i = p; i < n; ++i) r[i - p] = s(i);
        break;
    case 1:
        for (std::size_t i = p; i < n; ++i) r[i - p] = s(i) - s(i - 1);
        break;
    case 2:
        for (std::size_t i = p; i < n; ++i) r[i - p] = s(i) - 2 * s(i - 1) + s(i - 2);
        break;
    case 3:
        for (std::size_t i = p; i < n; ++i) r[i - p] = s(i) - 3 * s(i - 1) + 3 * s(i - 2) - s(i - 3);
        break;
    default:
        for (std::size_t i = p; i < n; ++i) r[i - p] = s(i) - 4 * s(i - 1) + 6 * s(i - 2) - 4 * s(i - 3) + s(i - 4);
        break;
    }
}

void writeRiceResidual(BitWriter& into, std::span<const std::int64_t> residuals, int k) {
    into.write(0, 2); // coding method: Rice with 4-bit parameters
    into.write(0, 4); // partition order 0
    into.write(static_cast<std::uint32_t>(k), 4);
    const std::uint64_t lowMask = (std::uint64_t{1} << k) - 1;
    for (const auto residual : residuals) {
        const std::uint64_t u = folded(residual);
        std::uint64_t quotient = u >> k;
        // The quotient's zero bits, then the stop bit and the k low bits, in as few calls as fit 32 bits.
        while (quotient + 1 + static_cast<std::uint64_t>(k) > 32) {
            const auto zeros = static_cast<int>(std::min<std::uint64_t>(quotient, 32));
            into.write(0, zeros);
            quotient -= static_cast<std::uint64_t>(zeros);
        }
        const auto tail = static_cast<std::uint32_t>((std::uint64_t{1} << k) | (u & lowMask));
        into.write(tail, static_cast<int>(quotient) + 1 + k);
    }
}

struct SubframeScratch {
    std::vector<std::int64_t> residuals;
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
        fixedResidualsInto(block, order, scratch.residuals);
        const RiceParameter rice = bestRice(scratch.residuals);
        const std::int64_t cost = rice.bits + 16 * order;
        if (order == 0 || cost < bestCost) {
            bestOrder = order;
            bestRiceOfOrder = rice;
            bestCost = cost;
        }
    }

    if (bestCost >= 16 * static_cast<std::int64_t>(n)) {
        into.write(0x02, 8); // type 000001: verbatim
        for (const auto sample : block) writeSample(into, sample);
        return;
    }
    into.write(static_cast<std::uint32_t>(0x10 | (bestOrder << 1)), 8); // type 001ppp: fixed predictor
    for (int i = 0; i < bestOrder; ++i) writeSample(into, block[static_cast<std::size_t>(i)]);
    if (bestOrder != maxOrder) fixedResidualsInto(block, bestOrder, scratch.residuals);
    writeRiceResidual(into, scratch.residuals, bestRiceOfOrder.param);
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
    std::vector<std::int64_t> out;
    fixedResidualsInto(samples, order, out);
    return out;
}

RiceParameter bestRice(std::span<const std::int64_t> residuals) {
    if (residuals.empty()) return {0, 0};
    const auto m = static_cast<std::int64_t>(residuals.size());
    RiceParameter best{0, 0};
    for (int k = 0; k <= maxRiceParameter; ++k) {
        std::int64_t bits = m * (k + 1);
        const bool first = k == 0;
        for (const auto residual : residuals) {
            bits += static_cast<std::int64_t>(folded(residual) >> k);
            if (!first && bits >= best.bits) break; // cannot win any more
        }
        if (first || bits < best.bits) best = {k, bits};
    }
    return best;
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
    scratch.residuals.reserve(std::min(samples.size(), blockSize));
    std::int64_t frameIndex = 0;
    for (std::size_t start = 0; start < samples.size(); start += blockSize, ++frameIndex)
        appendFrame(samples.subspan(start, std::min(blockSize, samples.size() - start)), frameIndex, sampleRate, writer,
                    scratch);
    return std::move(writer.bytes);
}

} // namespace scrivet::FlacEncoder
