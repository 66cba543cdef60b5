/*
 * Turns 16-bit mono samples into a complete FLAC byte string: a stream header, then one frame for
 * each block of up to 4,096 samples. A frame grows as single bits in a Bits list, so its fields
 * need no alignment while it is built. The order matters: the header checksum covers the bits
 * already in the list, the subframe follows, and after padding to a byte the frame checksum covers
 * everything before it. The subframe is constant, plain, or the fixed predictor that
 * literalBestRice's bit counts make cheapest.
 */
#pragma once
// A second FLAC encoder, written literally from the file layout and kept apart from the product's code:
// bits as a list, CRCs bit by bit, every fixed order and every Rice parameter tried in full. The product's
// encoder must give exactly its bytes.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace scrivet::testsupport {

// The Rice parameter and the cost of the coded residuals alone, without the method, partition
// order and parameter fields written before them.
struct LiteralRice {
    int param = 0;
    std::int64_t bits = 0;
};

// bits(k) = m(k + 1) + Σ(u >> k) for every k from 0 to 14; the first least total wins.
inline LiteralRice literalBestRice(const std::vector<std::int64_t>& residuals) {
    LiteralRice best{0, 0};
    for (int k = 0; k <= 14; ++k) {
        std::int64_t bits = static_cast<std::int64_t>(residuals.size()) * (k + 1);
        // The folding turns 0, −1, 1, −2 into 0, 1, 2, 3. For residuals 0, −1 and 2, k = 0 costs 3
        // + 5 = 8 bits and k = 1 costs 6 + 2 = 8; the strict comparison below keeps k = 0.
        for (const auto r : residuals) bits += (r >= 0 ? 2 * r : -2 * r - 1) >> k;
        if (k == 0 || bits < best.bits) best = {k, bits};
    }
    return best;
}

class LiteralFlac {
public:
    static std::string encode(const std::vector<std::int16_t>& samples, std::int64_t rate) {
        Bits file;
        for (const char c : std::string("fLaC")) file.put(static_cast<unsigned char>(c), 8);
        file.put(1, 1);
        file.put(0, 7);
        file.put(34, 24);
        file.put(4096, 16);
        file.put(4096, 16);
        // Zero stands for unknown in the smallest and largest frame size, as the 128 zero bits at
        // the end do for the MD5 of the audio.
        file.put(0, 24);
        file.put(0, 24);
        file.put(static_cast<std::uint64_t>(rate), 20);
        file.put(0, 3);
        file.put(15, 5);
        file.put(samples.size(), 36);
        for (int i = 0; i < 128; ++i) file.put(0, 1);
        std::string out = file.bytes();
        // An empty take has no frames and gives just the 42 header bytes. 5,000 samples give
        // frames of 4,096 and 904.
        for (std::size_t start = 0, frame = 0; start < samples.size(); start += 4096, ++frame) {
            const std::vector<std::int16_t> block(samples.begin() + static_cast<std::ptrdiff_t>(start),
                                                  samples.begin() + static_cast<std::ptrdiff_t>(std::min(samples.size(), start + 4096)));
            out += encodeFrame(block, frame, rate);
        }
        return out;
    }

private:
    struct Bits {
        std::vector<bool> list;
        // Most significant bit first, taking just the low `count` bits. A count of 0 writes
        // nothing, which a Rice parameter of 0 relies on.
        void put(std::uint64_t value, int count) {
            for (int i = count - 1; i >= 0; --i) list.push_back((value >> i) & 1);
        }
        void sample(std::int16_t value) { put(static_cast<std::uint16_t>(value), 16); }
        // A trailing part of a byte is dropped, so the list must be at a byte boundary when a
        // checksum or the output is taken from it.
        std::string bytes() const {
            std::string out;
            for (std::size_t i = 0; i + 8 <= list.size(); i += 8) {
                unsigned byte = 0;
                for (std::size_t j = 0; j < 8; ++j) byte = byte << 1 | (list[i + j] ? 1u : 0u);
                out += static_cast<char>(byte);
            }
            return out;
        }
    };

    // Starts from 0, and the polynomial is given without its highest term: the byte 0x01 with
    // width 8 and polynomial 0x07 gives 0x07.
    static unsigned crc(const std::string& bytes, int width, unsigned polynomial) {
        unsigned value = 0;
        const unsigned mask = (1u << width) - 1;
        for (const char c : bytes) {
            for (int bit = 7; bit >= 0; --bit) {
                const bool in = (static_cast<unsigned char>(c) >> bit) & 1;
                const bool top = (value >> (width - 1)) & 1;
                value = (value << 1) & mask;
                if (in != top) value ^= polynomial;
            }
        }
        return value;
    }

    // Prefix coding as in UTF-8, carried on to seven bytes: 0x80 becomes 110 00010 and 10 000000,
    // so C2 80. At seven bytes the lead byte holds no value bits and six groups of six carry all
    // 36.
    static void frameNumber(Bits& bits, std::uint64_t value) {
        if (value < 0x80) return bits.put(value, 8);
        int length = 2;
        while (length < 7 && value >= (std::uint64_t{1} << (5 * length + 1))) ++length; // 11, 16, 21, 26, 31, 36 bits
        const int leadBits = 7 - length;
        for (int i = 0; i < length; ++i) bits.put(1, 1);
        bits.put(0, 1);
        bits.put(value >> (6 * (length - 1)), leadBits);
        for (int i = length - 2; i >= 0; --i) {
            bits.put(2, 2);
            bits.put(value >> (6 * i), 6);
        }
    }

    static std::string encodeFrame(const std::vector<std::int16_t>& block, std::uint64_t frame, std::int64_t rate) {
        static const std::vector<std::pair<std::int64_t, int>> codes = {
            {88200, 1}, {176400, 2}, {192000, 3}, {8000, 4}, {16000, 5}, {22050, 6},
            {24000, 7}, {32000, 8}, {44100, 9}, {48000, 10}, {96000, 11}};
        int code = 13;
        for (const auto& [r, c] : codes)
            if (r == rate) code = c;
        Bits bits;
        bits.put(0x3FFE, 14); // sync
        bits.put(0, 1);       // reserved
        bits.put(0, 1);       // fixed block size
        bits.put(7, 4);       // block size − 1 follows as 16 bits
        bits.put(static_cast<std::uint64_t>(code), 4);
        bits.put(0, 4); // mono
        bits.put(4, 3); // 16 bits per sample
        bits.put(0, 1);
        frameNumber(bits, frame);
        bits.put(block.size() - 1, 16);
        if (code == 13) bits.put(static_cast<std::uint64_t>(rate), 16);
        bits.put(crc(bits.bytes(), 8, 0x07), 8);

        subframe(bits, block);
        while (bits.list.size() % 8 != 0) bits.put(0, 1);
        bits.put(crc(bits.bytes(), 16, 0x8005), 16);
        return bits.bytes();
    }

    static void subframe(Bits& bits, const std::vector<std::int16_t>& x) {
        const std::size_t n = x.size();
        bool constant = true;
        for (const auto v : x) constant = constant && v == x[0];
        if (constant) {
            bits.put(0, 8);
            bits.sample(x[0]);
            return;
        }
        int bestOrder = 0;
        LiteralRice bestRice;
        std::vector<std::int64_t> bestResiduals;
        std::int64_t bestCost = 0;
        // At least one residual must remain, so a block of three samples tries orders 0 to 2.
        for (int p = 0; p <= std::min<int>(4, static_cast<int>(n) - 1); ++p) {
            static const std::vector<std::vector<std::int64_t>> coefficients = {
                {1}, {1, -1}, {1, -2, 1}, {1, -3, 3, -1}, {1, -4, 6, -4, 1}};
            std::vector<std::int64_t> residuals;
            for (std::size_t i = static_cast<std::size_t>(p); i < n; ++i) {
                std::int64_t r = 0;
                for (std::size_t j = 0; j <= static_cast<std::size_t>(p); ++j) r += coefficients[static_cast<std::size_t>(p)][j] * x[i - j];
                residuals.push_back(r);
            }
            const LiteralRice rice = literalBestRice(residuals);
            const std::int64_t cost = rice.bits + 16 * p;
            if (p == 0 || cost < bestCost) {
                bestOrder = p;
                bestRice = rice;
                bestResiduals = residuals;
                bestCost = cost;
            }
        }
        // A tie goes to plain samples. The cost counts the warm-up samples and the Rice codes but
        // not the ten bits of Rice header, so the product must choose by the same sum to give the
        // same bytes.
        if (bestCost >= 16 * static_cast<std::int64_t>(n)) {
            bits.put(0, 1);
            bits.put(1, 6);
            bits.put(0, 1);
            for (const auto v : x) bits.sample(v);
            return;
        }
        bits.put(0, 1);
        bits.put(0x8 | static_cast<std::uint64_t>(bestOrder), 6);
        bits.put(0, 1);
        for (int i = 0; i < bestOrder; ++i) bits.sample(x[static_cast<std::size_t>(i)]);
        bits.put(0, 2);
        bits.put(0, 4);
        bits.put(static_cast<std::uint64_t>(bestRice.param), 4);
        for (const auto r : bestResiduals) {
            const auto u = static_cast<std::uint64_t>(r >= 0 ? 2 * r : -2 * r - 1);
            // For r = −3 with parameter 1, u is 5: two zeros, a one, then the low bit 1.
            for (std::uint64_t q = u >> bestRice.param; q > 0; --q) bits.put(0, 1);
            bits.put(1, 1);
            bits.put(u, bestRice.param);
        }
    }
};

} // namespace scrivet::testsupport
