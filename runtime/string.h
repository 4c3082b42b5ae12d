#pragma once
// pt::string: reference-counted copy-on-write byte string of the runtime's
// edges (error messages, host names, stream names, tokens read from streams).
//
// A non-empty string points at its bytes inside one heap block that starts
// with an atomic 32-bit reference count and the 32-bit length; the bytes are
// followed by a NUL. Copies share the block (copies may be released on
// different threads); the first write to a shared block makes a private copy.
// Every empty string points at one static empty buffer and owns no block.
// The bytes are any bytes (UTF-8 text, binary), embedded NULs included.
// One pt::string object itself is not written by two threads at once.
//
// Allocation failure is fatal 0xC0005 "Not enough memory"; a length that does
// not fit in 31 bits is fatal 0xC0015 "String overflow".
#include <atomic>
#include <cstdint>
#include <string>

namespace pt {

class string {
public:
    string() noexcept : data_(empty_data()) {}
    string(const char* text);            // null or "" gives the empty string
    string(const char* buf, int count);  // count <= 0 or null gives the empty string
    explicit string(char c);
    string(const std::string& s);
    string(const string& other) noexcept;
    string(string&& other) noexcept;
    ~string() { finalize(); }

    string& operator=(const string& other);
    string& operator=(string&& other) noexcept;
    string& operator=(const char* text);
    string& operator=(char c);
    string& operator=(const std::string& s);

    // Makes this the string of a NUL-terminated text / of count bytes.
    void initialize(const char* text);
    void initialize(const char* buf, int count);
    // Releases the block (the string becomes empty).
    void finalize() noexcept;
    // Copies count bytes into the string; reuses a private block in place.
    void assign(const char* buf, int count);

    int length() const noexcept { return header()->length; }
    bool empty() const noexcept { return data_ == empty_data(); }
    const char* c_str() const noexcept { return data_; }
    std::string str() const { return std::string(data_, static_cast<std::size_t>(length())); }
    // Byte at index (0 <= index <= length; index == length reads the NUL).
    char operator[](int index) const noexcept { return data_[index]; }

    // Sets the length: n < 0 does nothing, 0 empties the string; kept bytes
    // stay, new bytes are not initialised, a NUL always follows the last byte.
    // Returns the (private) bytes for writing.
    char* setlength(int n);
    // Makes the block private and returns its bytes for writing.
    char* unique();
    // Number of strings sharing the block; 0 for the empty string.
    int refcount() const noexcept;

    string& append(const char* buf, int count);
    string& append(const char* text);
    string& append(const string& s);  // appending a string to itself doubles it
    string& append(char c) { return append(&c, 1); }
    string& operator+=(const string& s) { return append(s); }
    string& operator+=(const char* text) { return append(text); }
    string& operator+=(char c) { return append(c); }

    // Index of the first byte c, -1 when there is none.
    int pos(char c) const noexcept;

    friend bool operator==(const string& a, const string& b) noexcept;
    friend bool operator==(const string& a, const char* b) noexcept;

private:
    struct block_header {
        std::atomic<int32_t> refcount;
        int32_t length;
    };
    struct empty_block {
        block_header header;
        char nul;
    };
    static empty_block empty_;

    static char* empty_data() noexcept { return &empty_.nul; }
    block_header* header() const noexcept { return reinterpret_cast<block_header*>(data_) - 1; }
    // A new private block of len (>= 1) bytes, length set, NUL written.
    static char* new_block(int64_t len);
    static char* resize_block(char* data, int64_t len);
    static void release(char* data) noexcept;

    char* data_;
};

inline bool operator!=(const string& a, const string& b) noexcept { return !(a == b); }
inline bool operator!=(const string& a, const char* b) noexcept { return !(a == b); }

string operator+(const string& a, const string& b);
string operator+(const string& a, const char* b);
string operator+(const char* a, const string& b);
string operator+(const string& a, char b);
string operator+(char a, const string& b);

// Integer to text in base 2..64 (another base gives the empty string).
// Digits come from "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz",
// starting at "0" for bases up to 36 and at "." above. Negative values carry
// "-" in base 10 only (other bases write the unsigned 64-bit value). A text
// shorter than width is padded on the left, after a leading "-", with pad;
// pad NUL means " " in base 10, "0" in other bases up to 36 and "." above.
string itostring(int64_t value, int base = 10, int width = 0, char pad = 0);

}  // namespace pt
