#include "utils/deflate_compressor.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "utils/zip_entry.h"

namespace {

// Window and matching.
constexpr unsigned window_size = 32768;  // the greatest distance back
constexpr unsigned window_mask = window_size - 1;
constexpr unsigned buffer_size = 2 * window_size;
constexpr unsigned hash_bits = 15;
constexpr unsigned hash_size = 1u << hash_bits;
constexpr unsigned hash_mask = hash_size - 1;
constexpr unsigned hash_shift = 5;  // three shifts push a byte out of the hash
constexpr unsigned min_match = 3;
constexpr unsigned max_match = 258;
constexpr unsigned min_lookahead = max_match + min_match + 1;  // 262
constexpr unsigned max_dist = window_size - min_lookahead;     // 32506
constexpr unsigned too_far = 4096;                             // a 3-byte match further back is not worth it
constexpr unsigned slide_at = window_size + max_dist;          // 65274

// Codes.
constexpr int literals = 256;
constexpr int end_block = 256;
constexpr int length_codes = 29;
constexpr int l_codes = literals + 1 + length_codes;  // 286
constexpr int d_codes = 30;
constexpr int bl_codes = 19;
constexpr int heap_size = 2 * l_codes + 1;
constexpr int max_bits = 15;
constexpr int max_bl_bits = 7;
constexpr int rep_3_6 = 16;
constexpr int repz_3_10 = 17;
constexpr int repz_11_138 = 18;

// Symbol buffer: a block ends when it holds this many symbols.
constexpr unsigned symbol_limit = 32767;
constexpr unsigned symbol_buffer = 32768;

constexpr int extra_lbits[length_codes] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr int extra_dbits[d_codes] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                      6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr int extra_blbits[bl_codes] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
// The order in which the bit-length code lengths are sent.
constexpr std::uint8_t bl_order[bl_codes] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

struct level_parameters {
    unsigned good_length;   // lower the chain search when the previous match is this long
    unsigned lazy_length;   // lazy: no search after a match this long; greedy: insert limit
    unsigned nice_length;   // stop searching at a match this long
    unsigned chain_length;  // candidates to look at
};

constexpr level_parameters level_table[10] = {
    {0, 0, 0, 0},    {4, 4, 8, 4},      {4, 5, 16, 8},     {4, 6, 32, 32},       {4, 4, 16, 16},
    {8, 16, 32, 32}, {8, 16, 128, 128}, {8, 32, 128, 256}, {32, 128, 258, 1024}, {32, 258, 258, 4096},
};

unsigned reverse_bits(unsigned code, int length) {
    unsigned r = 0;
    for (int i = 0; i < length; ++i) {
        r = (r << 1) | (code & 1);
        code >>= 1;
    }
    return r;
}

// Canonical codes (bit-reversed, as DEFLATE sends codes most significant bit
// first through a least-significant-first bit stream) for the given lengths.
// Returns false when the lengths do not form a prefix code.
bool make_codes(const std::uint8_t* lengths, int count, std::uint16_t* codes) {
    unsigned bl_count[max_bits + 1] = {};
    for (int n = 0; n < count; ++n) bl_count[lengths[n]]++;
    bl_count[0] = 0;
    unsigned next_code[max_bits + 1] = {};
    unsigned code = 0;
    for (int bits = 1; bits <= max_bits; ++bits) {
        code = (code + bl_count[bits - 1]) << 1;
        next_code[bits] = code;
    }
    // The last length in use must have used up the code space exactly, or
    // be the single code of a one-code tree.
    unsigned used = 0;
    for (int bits = 1; bits <= max_bits; ++bits) used += bl_count[bits];
    if (used > 1) {
        unsigned top = 0;
        for (int bits = 1; bits <= max_bits; ++bits) {
            if (bl_count[bits] != 0) top = bits;
        }
        if (next_code[top] + bl_count[top] != (1u << top)) return false;
    }
    for (int n = 0; n < count; ++n) {
        const int len = lengths[n];
        codes[n] = len == 0 ? 0 : std::uint16_t(reverse_bits(next_code[len]++, len));
    }
    return true;
}

// Tables shared by every compressor, built once.
struct code_tables {
    std::uint8_t length_code[256];  // match length - 3 -> length code 0..28
    std::uint8_t dist_code[512];    // distance - 1 -> distance code (see d_code)
    int base_length[length_codes];
    int base_dist[d_codes];
    std::uint8_t static_ltree_len[l_codes + 2];
    std::uint16_t static_ltree_code[l_codes + 2];
    std::uint8_t static_dtree_len[d_codes];
    std::uint16_t static_dtree_code[d_codes];

    code_tables() {
        int length = 0;
        for (int code = 0; code < length_codes - 1; ++code) {
            base_length[code] = length;
            for (int n = 0; n < (1 << extra_lbits[code]); ++n) length_code[length++] = std::uint8_t(code);
        }
        // Length 258 (index 255) has its own code, 28; 227..257 of code 27
        // must not claim it.
        length_code[length - 1] = std::uint8_t(length_codes - 1);
        base_length[length_codes - 1] = 255;
        int dist = 0;
        for (int code = 0; code < 16; ++code) {
            base_dist[code] = dist;
            for (int n = 0; n < (1 << extra_dbits[code]); ++n) dist_code[dist++] = std::uint8_t(code);
        }
        dist >>= 7;  // from now on, all distances are divided by 128
        for (int code = 16; code < d_codes; ++code) {
            base_dist[code] = dist << 7;
            for (int n = 0; n < (1 << (extra_dbits[code] - 7)); ++n) dist_code[256 + dist++] = std::uint8_t(code);
        }
        int n = 0;
        for (; n <= 143; ++n) static_ltree_len[n] = 8;
        for (; n <= 255; ++n) static_ltree_len[n] = 9;
        for (; n <= 279; ++n) static_ltree_len[n] = 7;
        for (; n <= 287; ++n) static_ltree_len[n] = 8;
        make_codes(static_ltree_len, l_codes + 2, static_ltree_code);
        for (int d = 0; d < d_codes; ++d) {
            static_dtree_len[d] = 5;
            static_dtree_code[d] = std::uint16_t(reverse_bits(unsigned(d), 5));
        }
    }
};

const code_tables& tables() {
    static const code_tables t;
    return t;
}

inline int d_code(const code_tables& t, unsigned dist) {
    return dist < 256 ? t.dist_code[dist] : t.dist_code[256 + (dist >> 7)];
}

// One Huffman tree: the counts of a block, then the lengths and codes built
// from them.
struct tree {
    int elements = 0;    // number of symbols
    int max_length = 0;  // longest code allowed
    const int* extra_bits = nullptr;
    int extra_base = 0;                        // first symbol that has extra bits
    const std::uint8_t* static_len = nullptr;  // fixed code lengths, for the size estimate
    std::uint32_t freq[heap_size] = {};
    std::uint8_t len[heap_size] = {};
    std::uint16_t code[heap_size] = {};
    int max_code = -1;  // largest symbol with a non-zero count
};

}  // namespace

struct deflate_compressor::state {
    const code_tables& t = tables();
    level_parameters params{};
    bool greedy = false;

    // Input window.
    std::vector<std::uint8_t> window = std::vector<std::uint8_t>(buffer_size + max_match + 8, 0);
    std::vector<std::uint16_t> head = std::vector<std::uint16_t>(hash_size, 0);
    std::vector<std::uint16_t> prev = std::vector<std::uint16_t>(window_size, 0);
    unsigned ins_h = 0;
    unsigned strstart = 0;
    unsigned lookahead = 0;
    long block_start = 0;
    bool eof = false;
    const reader* read = nullptr;

    // Match state.
    unsigned match_length = 0;
    unsigned match_start = 0;
    unsigned prev_length = 0;
    unsigned prev_match = 0;
    bool match_available = false;

    // Symbols of the current block: a literal or (match length - 3) with its
    // distance (0 for a literal).
    std::vector<std::uint8_t> sym_lc = std::vector<std::uint8_t>(symbol_buffer, 0);
    std::vector<std::uint16_t> sym_dist = std::vector<std::uint16_t>(symbol_buffer, 0);
    unsigned sym_count = 0;
    unsigned matches = 0;

    tree ltree, dtree, bltree;
    std::uint64_t opt_len = 0;     // block bits with dynamic codes (trees included)
    std::uint64_t static_len = 0;  // block bits with the fixed codes

    // Output.
    std::uint64_t bit_buffer = 0;
    int bit_count = 0;
    std::vector<std::uint8_t> out = std::vector<std::uint8_t>(output_chunk, 0);
    std::size_t out_fill = 0;
    const flusher* flush = nullptr;
    bool output_failed = false;
    std::uint64_t bits_sent = 0;      // every bit that went into the stream
    std::uint64_t bits_expected = 0;  // what the block sizes say was sent
    const char* error = nullptr;

    state() {
        ltree.elements = l_codes;
        ltree.max_length = max_bits;
        ltree.extra_bits = extra_lbits;
        ltree.extra_base = literals + 1;
        ltree.static_len = t.static_ltree_len;
        dtree.elements = d_codes;
        dtree.max_length = max_bits;
        dtree.extra_bits = extra_dbits;
        dtree.extra_base = 0;
        dtree.static_len = t.static_dtree_len;
        bltree.elements = bl_codes;
        bltree.max_length = max_bl_bits;
        bltree.extra_bits = extra_blbits;
        bltree.extra_base = 0;
    }

    void check(bool ok, const char* what) {
        if (!ok && error == nullptr) error = what;
    }

    // ---- output -------------------------------------------------------

    void flush_output() {
        if (out_fill == 0 || output_failed) return;
        if ((*flush)(out.data(), out_fill)) {
            out_fill = 0;
        } else {
            output_failed = true;  // nothing more is written
        }
    }

    void put_byte(std::uint8_t b) {
        if (out_fill == out.size()) flush_output();
        if (output_failed) return;
        out[out_fill++] = b;
    }

    // Copies bytes into the stream; the bit stream must be at a byte
    // boundary with nothing buffered.
    void put_bytes(const std::uint8_t* data, std::size_t n) {
        check(bit_count == 0, "bit buffer not empty");
        bits_sent += std::uint64_t(n) * 8;
        while (n > 0 && !output_failed) {
            if (out_fill == out.size()) flush_output();
            if (output_failed) break;
            const std::size_t take = std::min(n, out.size() - out_fill);
            std::memcpy(out.data() + out_fill, data, take);
            out_fill += take;
            data += take;
            n -= take;
        }
    }

    void send_bits(unsigned value, int length) {
        bits_sent += unsigned(length);
        bit_buffer |= std::uint64_t(value) << bit_count;
        bit_count += length;
        while (bit_count >= 16) {
            put_byte(std::uint8_t(bit_buffer));
            put_byte(std::uint8_t(bit_buffer >> 8));
            bit_buffer >>= 16;
            bit_count -= 16;
        }
    }

    // Pads the bit stream to a whole byte.
    void align_to_byte() {
        const int pad = (8 - bit_count % 8) % 8;
        if (pad != 0) send_bits(0, pad);
        while (bit_count > 0) {
            put_byte(std::uint8_t(bit_buffer));
            bit_buffer >>= 8;
            bit_count -= 8;
        }
        bit_buffer = 0;
        bit_count = 0;
    }

    // ---- window -------------------------------------------------------

    void update_hash(std::uint8_t c) { ins_h = ((ins_h << hash_shift) ^ c) & hash_mask; }

    // Links position p into the chain of its three bytes and returns the
    // previous head of that chain.
    unsigned insert_string(unsigned p) {
        update_hash(window[p + min_match - 1]);
        const unsigned chain_start = head[ins_h];
        prev[p & window_mask] = std::uint16_t(chain_start);
        head[ins_h] = std::uint16_t(p);
        return chain_start;
    }

    void slide_window() {
        std::memcpy(window.data(), window.data() + window_size, window_size);
        match_start -= window_size;
        strstart -= window_size;
        block_start -= long(window_size);
        for (auto& h : head) h = h >= window_size ? std::uint16_t(h - window_size) : 0;
        for (auto& p : prev) p = p >= window_size ? std::uint16_t(p - window_size) : 0;
    }

    // Reads more of the source until the lookahead is at least min_lookahead
    // or the source has ended.
    void fill_window() {
        do {
            if (strstart >= slide_at) slide_window();
            if (eof) break;
            const unsigned room = buffer_size - lookahead - strstart;
            check(room > 0 && room <= buffer_size, "no room in window");
            if (room == 0 || room > buffer_size) {
                eof = true;
                break;
            }
            const long n = (*read)(window.data() + strstart + lookahead, room);
            if (n <= 0 || unsigned(n) > room) {
                check(n <= long(room), "reader overran the window");
                eof = true;
                break;
            }
            lookahead += unsigned(n);
        } while (lookahead < min_lookahead);
    }

    // The longest match at strstart among the chain that starts at cur_match.
    unsigned longest_match(unsigned cur_match) {
        unsigned chain = params.chain_length;
        const std::uint8_t* scan = window.data() + strstart;
        unsigned best_len = prev_length;
        unsigned nice = std::min(params.nice_length, lookahead);
        const unsigned limit = strstart > max_dist ? strstart - max_dist : 0;
        if (prev_length >= params.good_length) chain >>= 2;
        check(strstart <= buffer_size - min_lookahead, "need lookahead");
        do {
            const std::uint8_t* m = window.data() + cur_match;
            if (m[best_len] != scan[best_len] || m[best_len - 1] != scan[best_len - 1] || m[0] != scan[0] ||
                m[1] != scan[1]) {
                continue;
            }
            unsigned len = 2;
            while (len < max_match && m[len] == scan[len]) ++len;
            if (len > best_len) {
                match_start = cur_match;
                best_len = len;
                if (len >= nice) break;
            }
        } while ((cur_match = prev[cur_match & window_mask]) > limit && --chain != 0);
        return std::min(best_len, lookahead);
    }

    // ---- symbols ------------------------------------------------------

    // Records a literal; returns true when the block should end.
    bool tally_literal(std::uint8_t c) {
        sym_lc[sym_count] = c;
        sym_dist[sym_count] = 0;
        ++sym_count;
        ltree.freq[c]++;
        return block_full();
    }

    // Records a match of the given distance and length; returns true when
    // the block should end.
    bool tally_match(unsigned dist, unsigned length) {
        check(dist >= 1 && dist <= window_size && length >= min_match && length <= max_match, "bad match");
        sym_lc[sym_count] = std::uint8_t(length - min_match);
        sym_dist[sym_count] = std::uint16_t(dist);
        ++sym_count;
        ++matches;
        ltree.freq[t.length_code[length - min_match] + literals + 1]++;
        dtree.freq[d_code(t, dist - 1)]++;
        return block_full();
    }

    bool block_full() {
        if (params.good_length != 0 && level >= 3 && (sym_count & 0xfff) == 0) {
            // Few matches and good compression: new codes may do better.
            std::uint64_t out_length = std::uint64_t(sym_count) * 8;
            const std::uint64_t in_length = std::uint64_t(long(strstart) - block_start);
            for (int d = 0; d < d_codes; ++d) out_length += std::uint64_t(dtree.freq[d]) * (5 + extra_dbits[d]);
            out_length >>= 3;
            if (matches < sym_count / 2 && out_length < in_length / 2) return true;
        }
        return sym_count == symbol_limit;
    }

    // ---- trees --------------------------------------------------------

    void init_block() {
        std::fill(std::begin(ltree.freq), std::end(ltree.freq), 0u);
        std::fill(std::begin(dtree.freq), std::end(dtree.freq), 0u);
        std::fill(std::begin(bltree.freq), std::end(bltree.freq), 0u);
        ltree.freq[end_block] = 1;
        opt_len = static_len = 0;
        sym_count = matches = 0;
    }

    // Builds the code lengths and codes of a tree from its counts (lengths
    // limited to the tree's maximum) and adds the block's cost with these
    // codes to opt_len, and with the fixed codes to static_len.
    void build_tree(tree& tr) {
        std::uint32_t* freq = tr.freq;
        std::uint8_t depth[heap_size] = {};
        int dad[heap_size];
        int heap[heap_size + 1];
        int heap_len = 0;
        tr.max_code = -1;
        for (int n = 0; n < tr.elements; ++n) {
            tr.len[n] = 0;
            if (freq[n] != 0) {
                heap[++heap_len] = n;
                tr.max_code = n;
            }
        }
        // A code needs at least two symbols; add dummy ones of count 1, whose
        // cost is taken back here (they are never sent).
        while (heap_len < 2) {
            const int node = tr.max_code < 2 ? ++tr.max_code : 0;
            heap[++heap_len] = node;
            freq[node] = 1;
            opt_len -= 1;
            if (tr.static_len != nullptr) static_len -= tr.static_len[node];
        }

        // Min-heap by count, the shallower subtree first on equal counts.
        auto smaller = [&](int a, int b) { return freq[a] < freq[b] || (freq[a] == freq[b] && depth[a] <= depth[b]); };
        auto sift_down = [&](int k) {
            const int v = heap[k];
            int j = k << 1;
            while (j <= heap_len) {
                if (j < heap_len && smaller(heap[j + 1], heap[j])) ++j;
                if (smaller(v, heap[j])) break;
                heap[k] = heap[j];
                k = j;
                j <<= 1;
            }
            heap[k] = v;
        };
        for (int k = heap_len / 2; k >= 1; --k) sift_down(k);

        // Combine the two smallest until one root remains. `order` receives
        // the nodes as they leave the heap, the root last.
        std::vector<int> order;
        order.reserve(heap_size);
        int node = tr.elements;
        do {
            const int n = heap[1];
            heap[1] = heap[heap_len--];
            sift_down(1);
            const int m = heap[1];
            order.push_back(n);
            order.push_back(m);
            freq[node] = freq[n] + freq[m];
            depth[node] = std::uint8_t(std::max(depth[n], depth[m]) + 1);
            dad[n] = dad[m] = node;
            heap[1] = node++;
            sift_down(1);
        } while (heap_len >= 2);
        const int root = heap[1];
        order.push_back(root);

        // Lengths from the root down; leaves that come out too deep are
        // clamped and counted as overflow.
        int bl_count[max_bits + 1] = {};
        int node_len[heap_size] = {};
        int overflow = 0;
        node_len[root] = 0;
        for (int i = int(order.size()) - 2; i >= 0; --i) {
            const int n = order[std::size_t(i)];
            int bits = node_len[dad[n]] + 1;
            if (bits > tr.max_length) {
                bits = tr.max_length;
                ++overflow;
            }
            node_len[n] = bits;
            if (n >= tr.elements) continue;  // not a leaf
            bl_count[bits]++;
        }
        if (overflow > 0) {
            // Move pairs of leaves up from the deepest level: take a leaf at
            // the deepest level below the maximum that has one, make it an
            // inner node with two children, and the maximum level gives up
            // one leaf per overflowing pair.
            do {
                int bits = tr.max_length - 1;
                while (bl_count[bits] == 0) --bits;
                bl_count[bits]--;
                bl_count[bits + 1] += 2;
                bl_count[tr.max_length]--;
                overflow -= 2;
            } while (overflow > 0);
        }
        // Hand the lengths out again: the rarest leaves (first to leave the
        // heap) get the longest codes.
        std::size_t next = 0;
        for (int bits = tr.max_length; bits >= 1; --bits) {
            for (int k = bl_count[bits]; k > 0;) {
                const int n = order[next++];
                if (n >= tr.elements) continue;
                tr.len[n] = std::uint8_t(bits);
                --k;
            }
        }
        for (int n = 0; n <= tr.max_code; ++n) {
            if (tr.len[n] == 0) continue;
            const int xbits = n >= tr.extra_base ? tr.extra_bits[n - tr.extra_base] : 0;
            opt_len += std::uint64_t(freq[n]) * unsigned(tr.len[n] + xbits);
            if (tr.static_len != nullptr) static_len += std::uint64_t(freq[n]) * unsigned(tr.static_len[n] + xbits);
        }
        check(make_codes(tr.len, tr.max_code + 1, tr.code), "inconsistent bit counts");
    }

    // Counts, in the bit-length tree, the symbols that describe a tree's
    // code lengths (runs coded with 16, 17 and 18).
    template <typename Emit>
    void walk_lengths(const tree& tr, Emit emit) {
        int prevlen = -1;
        int nextlen = tr.len[0];
        int count = 0;
        int max_count = nextlen == 0 ? 138 : 7;
        int min_count = nextlen == 0 ? 3 : 4;
        for (int n = 0; n <= tr.max_code; ++n) {
            const int curlen = nextlen;
            nextlen = n + 1 <= tr.max_code ? tr.len[n + 1] : -1;
            if (++count < max_count && curlen == nextlen) continue;
            if (count < min_count) {
                for (int i = 0; i < count; ++i) emit(curlen, 0);
            } else if (curlen != 0) {
                if (curlen != prevlen) {
                    emit(curlen, 0);
                    --count;
                }
                emit(rep_3_6, count - 3);
            } else if (count <= 10) {
                emit(repz_3_10, count - 3);
            } else {
                emit(repz_11_138, count - 11);
            }
            count = 0;
            prevlen = curlen;
            if (nextlen == 0) {
                max_count = 138;
                min_count = 3;
            } else if (curlen == nextlen) {
                max_count = 6;
                min_count = 3;
            } else {
                max_count = 7;
                min_count = 4;
            }
        }
    }

    // Builds the bit-length tree; returns the index in bl_order of the last
    // length that must be sent.
    int build_bl_tree() {
        auto count = [this](int symbol, int) { bltree.freq[symbol]++; };
        walk_lengths(ltree, count);
        walk_lengths(dtree, count);
        build_tree(bltree);
        int max_blindex = bl_codes - 1;
        while (max_blindex >= 3 && bltree.len[bl_order[max_blindex]] == 0) --max_blindex;
        opt_len += 3 * (std::uint64_t(max_blindex) + 1) + 5 + 5 + 4;
        return max_blindex;
    }

    void send_trees(int max_blindex) {
        send_bits(unsigned(ltree.max_code + 1 - 257), 5);
        send_bits(unsigned(dtree.max_code + 1 - 1), 5);
        send_bits(unsigned(max_blindex + 1 - 4), 4);
        for (int rank = 0; rank <= max_blindex; ++rank) send_bits(bltree.len[bl_order[rank]], 3);
        auto send = [this](int symbol, int repeat) {
            send_bits(bltree.code[symbol], bltree.len[symbol]);
            if (symbol >= rep_3_6) send_bits(unsigned(repeat), extra_blbits[symbol]);
        };
        walk_lengths(ltree, send);
        walk_lengths(dtree, send);
    }

    void compress_block(const std::uint16_t* lcode, const std::uint8_t* llen, const std::uint16_t* dcode,
                        const std::uint8_t* dlen) {
        for (unsigned i = 0; i < sym_count; ++i) {
            const unsigned lc = sym_lc[i];
            unsigned dist = sym_dist[i];
            if (dist == 0) {
                send_bits(lcode[lc], llen[lc]);
                continue;
            }
            int code = t.length_code[lc];
            send_bits(lcode[code + literals + 1], llen[code + literals + 1]);
            if (extra_lbits[code] != 0) send_bits(lc - unsigned(t.base_length[code]), extra_lbits[code]);
            --dist;
            code = d_code(t, dist);
            check(code < d_codes, "bad d_code");
            send_bits(dcode[code], dlen[code]);
            if (extra_dbits[code] != 0) send_bits(dist - unsigned(t.base_dist[code]), extra_dbits[code]);
        }
        send_bits(lcode[end_block], llen[end_block]);
    }

    // Ends the current block (the last one when `last`) with the smallest
    // of stored, fixed and dynamic codes.
    void flush_block(bool last) {
        const bool in_window = block_start >= 0;
        const std::uint64_t stored_len = std::uint64_t(long(strstart) - block_start);
        build_tree(ltree);
        build_tree(dtree);
        const int max_blindex = build_bl_tree();
        std::uint64_t opt_lenb = (opt_len + 3 + 7) >> 3;
        const std::uint64_t static_lenb = (static_len + 3 + 7) >> 3;
        if (static_lenb <= opt_lenb) opt_lenb = static_lenb;

        if (in_window && stored_len + 4 <= opt_lenb) {
            check(stored_len <= 0xffff, "stored block too long");
            send_bits(last ? 1 : 0, 3);  // type 00
            align_to_byte();
            bits_expected = (bits_expected + 3 + 7) & ~std::uint64_t(7);
            const unsigned len = unsigned(stored_len);
            send_bits(len & 0xffff, 16);
            send_bits(~len & 0xffff, 16);
            put_bytes(window.data() + block_start, len);
            bits_expected += (stored_len + 4) * 8;
        } else if (static_lenb == opt_lenb) {
            send_bits((1u << 1) | (last ? 1 : 0), 3);
            compress_block(t.static_ltree_code, t.static_ltree_len, t.static_dtree_code, t.static_dtree_len);
            bits_expected += 3 + static_len;
        } else {
            send_bits((2u << 1) | (last ? 1 : 0), 3);
            send_trees(max_blindex);
            compress_block(ltree.code, ltree.len, dtree.code, dtree.len);
            bits_expected += 3 + opt_len;
        }
        check(bits_expected == bits_sent, "bad compressed size");
        init_block();
        block_start = long(strstart);
        if (last) {
            align_to_byte();
            bits_expected = bits_sent;
            flush_output();
        }
    }

    // ---- matching loops -----------------------------------------------

    void deflate_lazy() {
        for (;;) {
            if (lookahead < min_lookahead) {
                fill_window();
                if (lookahead == 0) break;
            }
            if (output_failed) return;
            unsigned chain_start = 0;
            if (lookahead >= min_match) chain_start = insert_string(strstart);

            prev_length = match_length;
            prev_match = match_start;
            match_length = min_match - 1;
            if (chain_start != 0 && prev_length < params.lazy_length && strstart - chain_start <= max_dist) {
                match_length = longest_match(chain_start);
                if (match_length == min_match && strstart - match_start > too_far) match_length = min_match - 1;
            }

            if (prev_length >= min_match && match_length <= prev_length) {
                // The match that started one byte back is at least as good.
                const unsigned max_insert = strstart + lookahead - min_match;
                const bool end = tally_match(strstart - 1 - prev_match, prev_length);
                lookahead -= prev_length - 1;
                for (unsigned k = prev_length - 2; k > 0; --k) {
                    if (++strstart <= max_insert) insert_string(strstart);
                }
                match_available = false;
                match_length = min_match - 1;
                ++strstart;
                if (end) flush_block(false);
            } else if (match_available) {
                const bool end = tally_literal(window[strstart - 1]);
                if (end) flush_block(false);
                ++strstart;
                --lookahead;
            } else {
                match_available = true;
                ++strstart;
                --lookahead;
            }
        }
        if (match_available) {
            tally_literal(window[strstart - 1]);
            match_available = false;
        }
        flush_block(true);
    }

    void deflate_greedy() {
        for (;;) {
            if (lookahead < min_lookahead) {
                fill_window();
                if (lookahead == 0) break;
            }
            if (output_failed) return;
            unsigned chain_start = 0;
            if (lookahead >= min_match) chain_start = insert_string(strstart);
            match_length = 0;
            if (chain_start != 0 && strstart - chain_start <= max_dist) match_length = longest_match(chain_start);

            bool end;
            if (match_length >= min_match) {
                end = tally_match(strstart - match_start, match_length);
                lookahead -= match_length;
                if (match_length <= params.lazy_length && lookahead >= min_match) {
                    // Enter every position of the match into the hash.
                    for (unsigned k = match_length - 1; k > 0; --k) insert_string(++strstart);
                    ++strstart;
                } else {
                    strstart += match_length;
                    ins_h = window[strstart];
                    update_hash(window[strstart + 1]);
                }
            } else {
                end = tally_literal(window[strstart]);
                --lookahead;
                ++strstart;
            }
            if (end) flush_block(false);
        }
        flush_block(true);
    }

    int level = 0;

    bool run(int lvl, const reader& r, const flusher& f) {
        read = &r;
        flush = &f;
        level = lvl;
        error = nullptr;
        output_failed = false;
        bit_buffer = 0;
        bit_count = 0;
        out_fill = 0;
        bits_sent = bits_expected = 0;
        if (lvl < 1 || lvl > 9) {
            check(false, "bad pack level");
            return false;
        }
        params = level_table[lvl];
        greedy = lvl <= 3;
        // A fresh window, so that bytes past the end of the input that a
        // match search looks at are the same on every run.
        std::fill(window.begin(), window.end(), 0);
        std::fill(head.begin(), head.end(), 0);
        std::fill(prev.begin(), prev.end(), 0);
        strstart = lookahead = 0;
        block_start = 0;
        eof = false;
        match_length = match_start = prev_match = 0;
        prev_length = min_match - 1;
        match_available = false;
        init_block();

        // The first read fills the whole buffer where the source allows.
        const long n = r(window.data(), buffer_size);
        if (n > 0 && unsigned(n) <= buffer_size) {
            lookahead = unsigned(n);
        } else {
            eof = true;
        }
        if (!eof && lookahead < min_lookahead) fill_window();
        ins_h = 0;
        update_hash(window[0]);
        update_hash(window[1]);

        if (greedy) {
            deflate_greedy();
        } else {
            deflate_lazy();
        }
        return error == nullptr && !output_failed;
    }
};

deflate_compressor::deflate_compressor(int level) : level_(level), s_(new state) {}

deflate_compressor::~deflate_compressor() = default;

bool deflate_compressor::compress(const reader& read, const flusher& flush) { return s_->run(level_, read, flush); }

std::uint64_t deflate_compressor::compressed_size() const { return s_->bits_sent / 8; }

const char* deflate_compressor::error() const { return s_->error; }

bool deflate_compressor::output_failed() const { return s_->output_failed; }

std::uint16_t deflate_compressor::zip_level_flags(int level) {
    if (level == 1 || level == 2) return 4;
    if (level >= 8) return 2;
    return 0;
}

unsigned zip_deflate(zip_entry& entry, const deflate_compressor::reader& read,
                     const deflate_compressor::flusher& flush) {
    deflate_compressor compressor(deflate_compressor::default_level);
    entry.flags |= deflate_compressor::zip_level_flags(compressor.level());
    compressor.compress(read, flush);
    entry.compressed_size = compressor.compressed_size();
    return compressor.error() != nullptr ? 0x5000000u : 0u;
}
