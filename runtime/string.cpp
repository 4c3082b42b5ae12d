/*
 * Implements the copy-on-write string. Each non-empty value lives in a heap block made by
 * new_block: the header (count and length), then the bytes and a NUL. Copies share the block by
 * raising the count, and release frees it when the last holder lets go. Writers (assign,
 * setlength, unique, append) first make the block private, reusing it in place only when its count
 * is 1. Every empty string points at the static empty_, which is never counted or freed.
 */
#include "runtime/string.h"

#include <climits>
#include <cstddef>
#include <cstring>
#include <new>

#include "runtime/fatal.h"
#include "runtime/memory.h"

namespace pt {

// The static empty block has count 0 and length 0. length() of an empty string therefore reads 0
// through header() without a branch, and release skips this block by address.
string::empty_block string::empty_ = {{{0}, 0}, 0};

static_assert(sizeof(std::atomic<int32_t>) == 4, "the block header holds a 32-bit count");

namespace {

// Block sizes are rounded up so that small appends rarely reallocate.
std::size_t block_size(int64_t len) {
    // Size is 8 header bytes, plus len, plus the NUL. For example, len 7 gives 16, len 30 gives 39
    // rounded to 64, and len 3000 gives 3009 rounded to 4096.
    std::size_t n = 8 + static_cast<std::size_t>(len) + 1;
    if (n <= 16) return 16;
    if (n <= 32) return 32;
    if (n <= 2048) return (n + 63) & ~static_cast<std::size_t>(63);
    return (n + 4095) & ~static_cast<std::size_t>(4095);
}

[[noreturn]] void overflow() { fatal(0xC0015, "String overflow"); }

}  // namespace

char* string::new_block(int64_t len) {
    // Length 0 never gets a block because empty strings use empty_. The upper bound keeps len,
    // header and NUL within the int32 length field.
    if (len < 1 || len > INT_MAX - 64) overflow();
    void* mem = memalloc(block_size(len));
    // The count starts at 1 because the caller is the sole owner.
    auto* h = new (mem) block_header{{1}, static_cast<int32_t>(len)};
    char* data = reinterpret_cast<char*>(h + 1);
    data[len] = 0;
    return data;
}

// Resizes the private block of data (count 1) to len bytes.
char* string::resize_block(char* data, int64_t len) {
    if (len < 1 || len > INT_MAX - 64) overflow();
    block_header* h = reinterpret_cast<block_header*>(data) - 1;
    std::size_t old_size = block_size(h->length);
    std::size_t new_size = block_size(len);
    // The block is reallocated only when its rounded size changes. Growing from 10 to 20 bytes
    // stays in the same 32-byte block.
    if (new_size != old_size) {
        // The header holds only an int and a lock-free atomic int: moving
        // the bytes moves it intact.
        h = static_cast<block_header*>(memrealloc(h, new_size));
    }
    h->length = static_cast<int32_t>(len);
    data = reinterpret_cast<char*>(h + 1);
    data[len] = 0;
    return data;
}

void string::release(char* data) noexcept {
    if (data == empty_data()) return;
    block_header* h = reinterpret_cast<block_header*>(data) - 1;
    // fetch_sub returns the previous count, so 1 means this was the last holder. acq_rel makes the
    // other holders' writes visible before the block is freed.
    if (h->refcount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        h->~block_header();
        memfree(h);
    }
}

string::string(const char* text) : data_(empty_data()) { initialize(text); }

string::string(const char* buf, int count) : data_(empty_data()) { initialize(buf, count); }

string::string(char c) : data_(new_block(1)) { data_[0] = c; }

string::string(const std::string& s) : data_(empty_data()) {
    if (s.size() > static_cast<std::size_t>(INT_MAX)) overflow();
    initialize(s.data(), static_cast<int>(s.size()));
}

string::string(const string& other) noexcept : data_(other.data_) {
    // A relaxed increment suffices because the source already holds a reference that keeps the
    // block alive.
    if (!empty()) header()->refcount.fetch_add(1, std::memory_order_relaxed);
}

// The moved-from string becomes empty, so its destructor releases nothing.
string::string(string&& other) noexcept : data_(other.data_) { other.data_ = empty_data(); }

string& string::operator=(const string& other) {
    // This covers self-assignment and two strings sharing a block, including two empty strings.
    if (data_ == other.data_) return *this;
    char* old = data_;
    data_ = other.data_;
    if (!empty()) header()->refcount.fetch_add(1, std::memory_order_relaxed);
    release(old);
    return *this;
}

string& string::operator=(string&& other) noexcept {
    // Without this guard, a self-move would release the block and then keep pointing at it.
    if (this != &other) {
        release(data_);
        data_ = other.data_;
        other.data_ = empty_data();
    }
    return *this;
}

string& string::operator=(const char* text) {
    assign(text, text != nullptr ? static_cast<int>(std::strlen(text)) : 0);
    return *this;
}

string& string::operator=(char c) {
    assign(&c, 1);
    return *this;
}

string& string::operator=(const std::string& s) {
    if (s.size() > static_cast<std::size_t>(INT_MAX)) overflow();
    assign(s.data(), static_cast<int>(s.size()));
    return *this;
}

void string::initialize(const char* text) {
    if (text == nullptr) {
        finalize();
        return;
    }
    std::size_t n = std::strlen(text);
    if (n > static_cast<std::size_t>(INT_MAX)) overflow();
    initialize(text, static_cast<int>(n));
}

void string::initialize(const char* buf, int count) {
    if (buf == nullptr || count <= 0) {
        finalize();
        return;
    }
    // The new block is filled before the old one is released, so buf may point into the current
    // block.
    char* fresh = new_block(count);
    std::memcpy(fresh, buf, static_cast<std::size_t>(count));
    release(data_);
    data_ = fresh;
}

void string::finalize() noexcept {
    release(data_);
    data_ = empty_data();
}

void string::assign(const char* buf, int count) {
    if (buf == nullptr || count <= 0) {
        finalize();
        return;
    }
    // A source inside the string's own bytes could be moved or shrunk by resizing in place. Such a
    // source goes through initialize, which copies into a new block first.
    const bool inside = !empty() && buf >= data_ && buf < data_ + length();
    if (!empty() && !inside && header()->refcount.load(std::memory_order_acquire) == 1) {
        data_ = resize_block(data_, count);
        std::memcpy(data_, buf, static_cast<std::size_t>(count));
        return;
    }
    // A new block first: buf may point into the block being released.
    initialize(buf, count);
}

char* string::setlength(int n) {
    // A negative length leaves the string unchanged.
    if (n < 0) return data_;
    if (n == 0) {
        finalize();
        return data_;
    }
    if (empty()) {
        data_ = new_block(n);
        return data_;
    }
    const int old = length();
    // At the same length, only privacy is ensured, via unique.
    if (n == old) return unique();
    // A private block keeps its bytes across resize_block, because realloc preserves them.
    if (header()->refcount.load(std::memory_order_acquire) == 1) {
        data_ = resize_block(data_, n);
        return data_;
    }
    char* fresh = new_block(n);
    // A shared block is copied up to the shorter length. Shrinking from 10 bytes to 4 copies 4.
    std::memcpy(fresh, data_, static_cast<std::size_t>(n < old ? n : old));
    release(data_);
    data_ = fresh;
    return data_;
}

char* string::unique() {
    if (empty() || header()->refcount.load(std::memory_order_acquire) == 1) return data_;
    const int len = length();
    char* fresh = new_block(len);
    std::memcpy(fresh, data_, static_cast<std::size_t>(len));
    release(data_);
    data_ = fresh;
    return data_;
}

// The empty string reports 0 because it owns no block.
int string::refcount() const noexcept { return empty() ? 0 : header()->refcount.load(std::memory_order_acquire); }

string& string::append(const char* buf, int count) {
    if (buf == nullptr || count <= 0) return *this;
    const int old = length();
    const bool inside = !empty() && buf >= data_ && buf < data_ + old;
    // The offset is kept because setlength may move the block. For s of length 5, append(s.c_str()
    // + 2, 3) copies bytes 2..4 to positions 5..7 of the new block.
    const std::ptrdiff_t offset = inside ? buf - data_ : 0;
    // The sum is checked in 64 bits so the int addition below cannot overflow.
    if (static_cast<int64_t>(old) + count > INT_MAX - 64) overflow();
    setlength(old + count);
    // The old bytes are kept by setlength, so a source inside the string
    // is found at the same offset of the (possibly new) block.
    std::memmove(data_ + old, inside ? data_ + offset : buf, static_cast<std::size_t>(count));
    return *this;
}

string& string::append(const char* text) {
    if (text == nullptr) return *this;
    std::size_t n = std::strlen(text);
    if (n > static_cast<std::size_t>(INT_MAX)) overflow();
    return append(text, static_cast<int>(n));
}

string& string::append(const string& s) {
    if (s.empty()) return *this;
    // Appending to an empty string shares s's block instead of copying it.
    if (empty()) return *this = s;
    return append(s.data_, s.length());
}

int string::pos(char c) const noexcept {
    // memchr searches exactly length() bytes, so embedded NULs are found and the trailing NUL is
    // not.
    const void* p = std::memchr(data_, static_cast<unsigned char>(c), static_cast<std::size_t>(length()));
    return p != nullptr ? static_cast<int>(static_cast<const char*>(p) - data_) : -1;
}

bool operator==(const string& a, const string& b) noexcept {
    // Strings sharing one block, or both empty, are equal without comparing bytes.
    if (a.data_ == b.data_) return true;
    const int len = a.length();
    return len == b.length() && std::memcmp(a.data_, b.data_, static_cast<std::size_t>(len)) == 0;
}

bool operator==(const string& a, const char* b) noexcept {
    // A null text equals only the empty string. strlen stops at the first NUL, so a string with an
    // embedded NUL never equals a C text.
    if (b == nullptr) return a.empty();
    const std::size_t len = std::strlen(b);
    return static_cast<std::size_t>(a.length()) == len && std::memcmp(a.c_str(), b, len) == 0;
}

namespace {

string concat(const char* a, int la, const char* b, int lb) {
    string result;
    if (static_cast<int64_t>(la) + lb > INT_MAX - 64) overflow();
    // When both lengths are 0, setlength(0) leaves the result empty and both copies are skipped.
    char* p = result.setlength(la + lb);
    if (la > 0) std::memcpy(p, a, static_cast<std::size_t>(la));
    if (lb > 0) std::memcpy(p + la, b, static_cast<std::size_t>(lb));
    return result;
}

int text_length(const char* text) {
    if (text == nullptr) return 0;
    std::size_t n = std::strlen(text);
    if (n > static_cast<std::size_t>(INT_MAX)) overflow();
    return static_cast<int>(n);
}

}  // namespace

string operator+(const string& a, const string& b) {
    // An empty operand returns the other operand, sharing its block.
    if (b.empty()) return a;
    if (a.empty()) return b;
    return concat(a.c_str(), a.length(), b.c_str(), b.length());
}

string operator+(const string& a, const char* b) { return concat(a.c_str(), a.length(), b, text_length(b)); }

string operator+(const char* a, const string& b) { return concat(a, text_length(a), b.c_str(), b.length()); }

string operator+(const string& a, char b) { return concat(a.c_str(), a.length(), &b, 1); }

string operator+(char a, const string& b) { return concat(&a, 1, b.c_str(), b.length()); }

string itostring(int64_t value, int base, int width, char pad) {
    static const char digits[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    if (base < 2 || base > 64) return string();
    // Skipping "./" makes '0' the zero digit for bases up to 36. Higher bases start at '.'.
    const char* first = base <= 36 ? digits + 2 : digits;
    const bool negative = base == 10 && value < 0;
    // Negating in unsigned arithmetic keeps INT64_MIN defined.
    uint64_t v = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);

    // Digits are produced least significant first and written out in reverse below.
    char buf[72];  // 64 binary digits at most
    int n = 0;
    do {
        buf[n++] = first[v % static_cast<uint64_t>(base)];
        v /= static_cast<uint64_t>(base);
    } while (v != 0);

    const int textlen = n + (negative ? 1 : 0);
    // Worked examples: itostring(-42, 10, 5) gives textlen 3 and padding 2, producing "-  42".
    // itostring(255, 16, 4) gives "FF" padded with '0', producing "00FF".
    const int padding = width > textlen ? width - textlen : 0;
    if (pad == 0) pad = base == 10 ? ' ' : (base <= 36 ? '0' : '.');

    string result;
    char* p = result.setlength(textlen + padding);
    if (negative) *p++ = '-';
    std::memset(p, pad, static_cast<std::size_t>(padding));
    p += padding;
    while (n > 0) *p++ = buf[--n];
    return result;
}

}  // namespace pt
