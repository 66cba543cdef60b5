#include "ScrivetCore/Audio/FlacEncoder.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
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

// CRC-16 eight bytes a step: table t holds the CRC of a byte followed by t zero bytes.
constexpr std::array<std::array<std::uint16_t, 256>, 8> crc16Tables() {
    std::array<std::array<std::uint16_t, 256>, 8> tables{};
    tables[0] = crcTable<std::uint16_t, 0x8005>();
    for (std::size_t t = 1; t < 8; ++t)
        for (std::size_t byte = 0; byte < 256; ++byte) {
            const std::uint16_t previous = tables[t - 1][byte];
            tables[t][byte] = static_cast<std::uint16_t>((previous << 8) ^ tables[0][previous >> 8]);
        }
    return tables;
}

constexpr auto crc16Table = crc16Tables();

std::string_view asChars(const unsigned char* begin, const unsigned char* end) {
    return {reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin)};
}

// Writes FLAC's extended UTF-8 coding of a number (up to 36 bits) at `out`; the count of bytes (1 to 7).
std::size_t putUtf8CodedNumber(std::uint64_t value, unsigned char* out) {
    if (value < 0x80) {
        out[0] = static_cast<unsigned char>(value);
        return 1;
    }
    // Continuation bytes carry 6 bits each; the lead byte of an n-byte code carries 7 − n bits.
    int continuation = 1;
    while (continuation < 6 && value >= (std::uint64_t{1} << (6 * continuation + 6 - continuation))) ++continuation;
    for (int i = continuation; i >= 1; --i) {
        out[i] = static_cast<unsigned char>(0x80 | (value & 0x3F));
        value >>= 6;
    }
    const auto lead = static_cast<std::uint8_t>(0xFF00 >> (continuation + 1));
    const auto leadBits = static_cast<std::uint8_t>((1u << (6 - continuation)) - 1);
    out[0] = static_cast<unsigned char>(lead | (value & leadBits));
    return static_cast<std::size_t>(continuation + 1);
}

// 0, −1, 1, −2, 2 … → 0, 1, 2, 3, 4 …
std::uint64_t folded(std::int64_t residual) {
    return (static_cast<std::uint64_t>(residual) << 1) ^ static_cast<std::uint64_t>(residual >> 63);
}

// Σ value(i) for i from begin to end, each value below 2^21: runs of 4096 positions summed in 16 lanes of 32
// bits (at most 256 values a lane), a shape the compiler turns into vector code.
template <typename Value>
std::uint64_t laneSum(std::size_t begin, std::size_t end, Value value) {
    constexpr std::size_t lanes = 16;
    std::uint64_t total = 0;
    std::size_t i = begin;
    while (i < end) {
        const std::size_t runEnd = std::min(end, i + 4096);
        std::uint32_t sum[lanes] = {};
        for (; i + lanes <= runEnd; i += lanes)
            for (std::size_t j = 0; j < lanes; ++j) sum[j] += value(i + j);
        for (; i < runEnd; ++i) sum[0] += value(i);
        for (const std::uint32_t part : sum) total += part;
    }
    return total;
}

// Σ (u >> k) over folded residuals (`std::uint32_t`, already folded, below 2^21) or residuals (`std::int64_t`);
// once the sum reaches `bound` it may stop and return a partial sum.
template <typename T>
std::uint64_t riceSum(std::span<const T> values, int k, std::uint64_t bound) {
    constexpr std::size_t stride = 512; // values between checks of the bound
    std::uint64_t sum = 0;
    for (std::size_t start = 0; start < values.size(); start += stride) {
        const std::size_t end = std::min(values.size(), start + stride);
        if constexpr (std::is_same_v<T, std::uint32_t>) {
            sum += laneSum(start, end, [&](std::size_t i) { return values[i] >> k; });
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

// The residual of fixed order `Order` at position i (i ≥ Order) of 16-bit samples, folded; exact in 32 bits
// (|r| ≤ 16 × 32,768), so below 2^20 and equal to folding fixedResiduals.
template <int Order>
[[gnu::always_inline]] inline std::uint32_t foldedResidual(const std::int16_t* s, std::size_t i) {
    std::int32_t r = 0;
    if constexpr (Order == 0) r = s[i];
    else if constexpr (Order == 1) r = s[i] - s[i - 1];
    else if constexpr (Order == 2) r = s[i] - 2 * s[i - 1] + s[i - 2];
    else if constexpr (Order == 3) r = s[i] - 3 * s[i - 1] + 3 * s[i - 2] - s[i - 3];
    else r = s[i] - 4 * s[i - 1] + 6 * s[i - 2] - 4 * s[i - 3] + s[i - 4];
    return (static_cast<std::uint32_t>(r) << 1) ^ static_cast<std::uint32_t>(r >> 31);
}

// f(std::integral_constant<int, order>{}) for an order from 0 to 4.
template <typename F>
decltype(auto) withOrder(int order, F f) {
    switch (order) {
    case 0: return f(std::integral_constant<int, 0>{});
    case 1: return f(std::integral_constant<int, 1>{});
    case 2: return f(std::integral_constant<int, 2>{});
    case 3: return f(std::integral_constant<int, 3>{});
    default: return f(std::integral_constant<int, 4>{});
    }
}

// The folded residuals of a fixed order (the block longer than the order) and their sum.
std::uint64_t foldedResidualsInto(std::span<const std::int16_t> x, int order, std::vector<std::uint32_t>& out) {
    const auto p = static_cast<std::size_t>(order);
    out.resize(x.size() - p);
    std::uint32_t* u = out.data();
    return withOrder(order, [&](auto o) {
        return laneSum(p, x.size(), [&](std::size_t i) { return u[i - p] = foldedResidual<o>(x.data(), i); });
    });
}

// Σu of every fixed order 0…4 over a block of more than 4 samples, nothing stored.
std::array<std::uint64_t, maxFixedOrder + 1> foldedTotals(std::span<const std::int16_t> x) {
    std::array<std::uint64_t, maxFixedOrder + 1> totals{};
    for (int order = 0; order <= maxFixedOrder; ++order)
        totals[static_cast<std::size_t>(order)] = withOrder(order, [&](auto o) {
            return laneSum(static_cast<std::size_t>(order), x.size(),
                           [&](std::size_t i) { return foldedResidual<o>(x.data(), i); });
        });
    return totals;
}

// Bounds of the fewest Rice bits of m folded values summing to `total`: for each k, Σ(u >> k) lies between
// (total − m(2^k − 1)) / 2^k and total / 2^k.
struct RiceBounds {
    std::int64_t least = 0;
    std::int64_t most = 0;
};

RiceBounds riceBounds(std::int64_t m, std::uint64_t total) {
    const auto sum = static_cast<std::int64_t>(total);
    RiceBounds bounds{m + sum, m + sum};
    for (int k = 1; k <= maxRiceParameter; ++k) {
        const std::int64_t fixed = m * (k + 1);
        const std::int64_t step = std::int64_t{1} << k;
        const std::int64_t spare = sum - m * (step - 1);
        bounds.least = std::min(bounds.least, fixed + (spare <= 0 ? 0 : (spare + step - 1) >> k));
        bounds.most = std::min(bounds.most, fixed + (sum >> k));
    }
    return bounds;
}

// Big-endian bit packer into a byte buffer with room made ahead (8 bytes of slack past the last bit):
// bits gather in a 64-bit word that is stored whole when full.
class PackedBits {
public:
    explicit PackedBits(unsigned char* at) : next_(at) {}

    // The lowest `bits` (1 to 32) bits of `value`, whose higher bits are zero.
    void put(std::uint32_t value, int bits) {
        if (bits < free_) {
            pending_ = (pending_ << bits) | value;
            free_ -= bits;
            return;
        }
        const int rest = bits - free_;
        store((pending_ << free_) | (value >> rest));
        // Bits of `value` above the lowest `rest` are shifted out before the next store.
        pending_ = value;
        free_ = 64 - rest;
    }

    void zeros(std::uint32_t count) {
        for (; count >= 32; count -= 32) put(0, 32);
        if (count > 0) put(0, static_cast<int>(count));
    }

    // Bits written since the last byte boundary.
    int partialBits() const { return (64 - free_) % 8; }

    // Pads with zero bits to a byte, stores what is pending; the end of the written bytes.
    unsigned char* finish() {
        const int count = 64 - free_;
        if (count > 0) {
            store(pending_ << free_);
            next_ -= 8 - (count + 7) / 8;
        }
        pending_ = 0;
        free_ = 64;
        return next_;
    }

private:
    void store(std::uint64_t word) {
        if constexpr (std::endian::native == std::endian::little) {
            word = __builtin_bswap64(word); // gcc and clang: one byte-swapping store
            std::memcpy(next_, &word, 8);
        } else {
            for (int i = 0; i < 8; ++i) next_[i] = static_cast<unsigned char>(word >> (56 - 8 * i));
        }
        next_ += 8;
    }

    unsigned char* next_;
    std::uint64_t pending_ = 0;
    int free_ = 64; // bits still free in pending_
};

// The residual section: method 00, partition order 0, parameter k, then each folded value as the quotient
// in zero bits, a 1 bit and the k low bits.
void putRiceResidual(PackedBits& into, std::span<const std::uint32_t> values, int k) {
    into.put(static_cast<std::uint32_t>(k), 2 + 4 + 4);
    const std::uint32_t lowMask = (std::uint32_t{1} << k) - 1;
    const std::uint32_t marker = std::uint32_t{1} << k;
    for (const std::uint32_t u : values) {
        const std::uint32_t quotient = u >> k;
        const std::uint32_t code = marker | (u & lowMask);
        if (quotient + 1 + static_cast<std::uint32_t>(k) <= 32) {
            into.put(code, static_cast<int>(quotient) + 1 + k);
        } else {
            into.zeros(quotient);
            into.put(code, 1 + k);
        }
    }
}

struct SubframeScratch {
    std::vector<std::uint32_t> folded;
    std::vector<std::uint32_t> bestFolded;
};

struct OrderChoice {
    int order = 0;
    RiceParameter rice{};
    std::int64_t cost = 0;
};

// The fixed order of least cost (bits of its best Rice parameter + 16 per warm-up sample), the lower order on
// a tie, its Rice parameter and cost; its folded residuals are left in scratch.bestFolded. Orders whose
// least possible cost exceeds another order's greatest are not coded at all: they cannot be chosen.
OrderChoice cheapestOrder(std::span<const std::int16_t> block, SubframeScratch& scratch) {
    const std::size_t n = block.size();
    const int maxOrder = static_cast<int>(std::min<std::size_t>(maxFixedOrder, n - 1));
    std::array<bool, maxFixedOrder + 1> candidate{};
    candidate.fill(true);
    if (n > maxFixedOrder) {
        const auto totals = foldedTotals(block);
        std::array<RiceBounds, maxFixedOrder + 1> bounds{};
        std::int64_t mostOfAll = std::numeric_limits<std::int64_t>::max();
        for (int order = 0; order <= maxOrder; ++order) {
            bounds[order] = riceBounds(static_cast<std::int64_t>(n) - order, totals[order]);
            mostOfAll = std::min(mostOfAll, bounds[order].most + 16 * order);
        }
        for (int order = 0; order <= maxOrder; ++order) candidate[order] = bounds[order].least + 16 * order <= mostOfAll;
    }
    OrderChoice best;
    bool found = false;
    for (int order = 0; order <= maxOrder; ++order) {
        if (!candidate[order]) continue;
        const std::uint64_t total = foldedResidualsInto(block, order, scratch.folded);
        const RiceParameter rice = searchRice<std::uint32_t>(scratch.folded, total);
        const std::int64_t cost = rice.bits + 16 * order;
        if (!found || cost < best.cost) {
            best = {order, rice, cost};
            found = true;
            std::swap(scratch.folded, scratch.bestFolded);
        }
    }
    return best;
}

// The subframe of a non-empty block, from a byte boundary.
void putSubframe(std::span<const std::int16_t> block, PackedBits& into, SubframeScratch& scratch) {
    const std::size_t n = block.size();
    auto putSample = [&](std::int16_t sample) { into.put(static_cast<std::uint16_t>(sample), 16); };
    bool constant = true;
    for (std::size_t i = 1; i < n && constant; ++i) constant = block[i] == block[0];
    if (constant) {
        into.put(0x00, 8); // padding bit, type 000000, no wasted bits
        putSample(block[0]);
        return;
    }
    const OrderChoice choice = cheapestOrder(block, scratch);
    if (choice.cost >= 16 * static_cast<std::int64_t>(n)) {
        into.put(0x02, 8); // type 000001: verbatim
        for (const auto sample : block) putSample(sample);
        return;
    }
    into.put(static_cast<std::uint32_t>(0x10 | (choice.order << 1)), 8); // type 001ppp: fixed predictor
    for (int i = 0; i < choice.order; ++i) putSample(block[static_cast<std::size_t>(i)]);
    putRiceResidual(into, scratch.bestFolded, choice.rice.param);
}

// Room for a subframe of n samples and 8 bytes of slack: a fixed subframe is chosen only below the verbatim
// one's 16 bits a sample, so none takes more than 8 + 16n + 10 bits.
std::size_t subframeRoom(std::size_t n) { return 2 * n + 3 + 8; }

// The per-frame buffer and the subframe scratch, reused from frame to frame.
struct FrameScratch {
    std::vector<unsigned char> bytes;
    SubframeScratch subframe;
};

// Appends one frame to `out`.
void appendFrame(std::span<const std::int16_t> block, std::int64_t frameIndex, std::int64_t sampleRate,
                 std::string& out, FrameScratch& scratch) {
    constexpr std::size_t headerRoom = 4 + 7 + 2 + 2 + 1;
    scratch.bytes.resize(headerRoom + subframeRoom(block.size()) + 2);
    unsigned char* const frame = scratch.bytes.data();
    unsigned char* at = frame;
    const SampleRateCode rateCode = sampleRateCode(sampleRate);
    const auto sizeField = static_cast<std::uint32_t>(block.size() - 1);
    *at++ = 0xFF;
    *at++ = 0xF8;
    *at++ = static_cast<unsigned char>(0x70 | rateCode.code);
    *at++ = 0x08;
    at += putUtf8CodedNumber(static_cast<std::uint64_t>(frameIndex), at);
    *at++ = static_cast<unsigned char>((sizeField >> 8) & 0xFF);
    *at++ = static_cast<unsigned char>(sizeField & 0xFF);
    if (rateCode.explicit16) {
        *at++ = static_cast<unsigned char>((sampleRate >> 8) & 0xFF);
        *at++ = static_cast<unsigned char>(sampleRate & 0xFF);
    }
    *at = crc8(asChars(frame, at));
    ++at;

    PackedBits bits(at);
    putSubframe(block, bits, scratch.subframe);
    at = bits.finish();

    const std::uint16_t crc = crc16(asChars(frame, at));
    *at++ = static_cast<unsigned char>(crc >> 8);
    *at++ = static_cast<unsigned char>(crc & 0xFF);
    out.append(reinterpret_cast<const char*>(frame), static_cast<std::size_t>(at - frame));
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
    unsigned char coded[7];
    return std::string(asChars(coded, coded + putUtf8CodedNumber(value, coded)));
}

std::uint8_t crc8(std::string_view bytes) {
    std::uint8_t crc = 0;
    for (const char c : bytes) crc = crc8Table[crc ^ static_cast<std::uint8_t>(c)];
    return crc;
}

std::uint16_t crc16(std::string_view bytes) {
    const auto* at = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned char* const end = at + bytes.size();
    std::uint16_t crc = 0;
    for (; end - at >= 8; at += 8) {
        const auto& t = crc16Table;
        crc = static_cast<std::uint16_t>(
            t[7][(crc >> 8) ^ at[0]] ^ t[6][(crc & 0xFF) ^ at[1]] ^ t[5][at[2]] ^ t[4][at[3]] ^ t[3][at[4]] ^
            t[2][at[5]] ^ t[1][at[6]] ^ t[0][at[7]]);
    }
    for (; at < end; ++at) crc = static_cast<std::uint16_t>((crc << 8) ^ crc16Table[0][(crc >> 8) ^ *at]);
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
    if (block.empty()) return;
    std::vector<unsigned char> bytes(subframeRoom(block.size()));
    SubframeScratch scratch;
    PackedBits bits(bytes.data());
    putSubframe(block, bits, scratch);
    const int tail = bits.partialBits();
    const unsigned char* const end = bits.finish();
    const unsigned char* const whole = tail > 0 ? end - 1 : end;
    for (const unsigned char* at = bytes.data(); at < whole; ++at) into.write(*at, 8);
    if (tail > 0) into.write(static_cast<std::uint32_t>(*whole >> (8 - tail)), tail);
}

std::string encodeFrame(std::span<const std::int16_t> block, std::int64_t frameIndex, std::int64_t sampleRate) {
    std::string out;
    if (block.empty()) return out;
    FrameScratch scratch;
    appendFrame(block, frameIndex, sampleRate, out, scratch);
    return out;
}

namespace {

// The file of `totalSamples` samples; `blockAt(start, count, scratch)` gives the samples of one block.
template <typename BlockAt>
std::string encodeBlocks(std::size_t totalSamples, std::int64_t sampleRate, BlockAt blockAt) {
    std::string out;
    // A rough upper bound of the output (verbatim frames), reserved once.
    out.reserve(42 + totalSamples * 2 + (totalSamples / blockSize + 1) * 24);
    out.append("fLaC");
    out += streamInfo(totalSamples, sampleRate);
    FrameScratch scratch;
    std::vector<std::int16_t> block;
    std::int64_t frameIndex = 0;
    for (std::size_t start = 0; start < totalSamples; start += blockSize, ++frameIndex)
        appendFrame(blockAt(start, std::min(blockSize, totalSamples - start), block), frameIndex, sampleRate, out,
                    scratch);
    return out;
}

} // namespace

std::string encode(std::span<const std::int16_t> samples, std::int64_t sampleRate) {
    return encodeBlocks(samples.size(), sampleRate,
                        [&](std::size_t start, std::size_t count, std::vector<std::int16_t>&) {
                            return samples.subspan(start, count);
                        });
}

std::string encodeLittleEndian(std::string_view pcm, std::int64_t sampleRate) {
    return encodeBlocks(pcm.size() / 2, sampleRate,
                        [&](std::size_t start, std::size_t count, std::vector<std::int16_t>& block) {
                            block.resize(count);
                            const auto* bytes = reinterpret_cast<const unsigned char*>(pcm.data()) + 2 * start;
                            if constexpr (std::endian::native == std::endian::little) {
                                std::memcpy(block.data(), bytes, 2 * count);
                            } else {
                                for (std::size_t i = 0; i < count; ++i)
                                    block[i] = static_cast<std::int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
                            }
                            return std::span<const std::int16_t>(block);
                        });
}

} // namespace scrivet::FlacEncoder
