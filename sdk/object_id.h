#pragma once
// The id of an object that the server shows to UPnP clients and to the web
// interface: a kind and a signed 64-bit number, with a short text form.
//
//   kind  text            object
//   0     number alone    unrecognised first character (see parse)
//   1     ""              the root
//   2     "S" + number    navigation node (meaning set by the navigation)
//   3     "M" + number    media root: M1 photos, M2 music, M3 videos (M0 is
//                         written as their parent)
//   4     "Z" + number    collapsed navigation level
//   5     "P" + number    object contributed by a plugin
//   6     "C" + number    a CONTAINER row
//   7     "V" + number    navigation node (meaning set by the navigation)
//   8     "*"             wildcard ("all")
//   9     number alone    a MEDIA row (its row id)
//
// Numbers are written in signed decimal without leading zeros ("-1" keeps
// its sign). Kinds 0 and 9 both write the bare number, which parses back as 9.
//
// Ids arrive from clients (Browse ObjectID, web requests), so parse() is total
// and well defined on every input: it never reads past the text, never
// overflows, and fails in one clear way (std::out_of_range) for an empty text
// and for a number outside the signed 64-bit range. Within those bounds it is
// as lenient as the clients expect: digits are read up to the first
// non-digit ("12abc" is 12), a letter without digits has number 0 ("M" is
// M0, "browse" is kind 0 number 0).
//
// A plain value; every operation may run on any thread.
#include <cstdint>
#include <string>

class object_id {
public:
    enum kind_t : int32_t {
        kind_unknown = 0,
        kind_root = 1,
        kind_navigation = 2,  // S
        kind_media_root = 3,  // M
        kind_collapsed = 4,   // Z
        kind_plugin = 5,      // P
        kind_container = 6,   // C
        kind_view = 7,        // V
        kind_all = 8,         // *
        kind_media = 9,       // bare number
    };

    // The root: kind 1, number -1 (what the last element of an empty path is).
    object_id() = default;
    object_id(int32_t kind_, int64_t number_) : kind(kind_), number(number_) {}

    int32_t kind = kind_root;
    int64_t number = -1;

    // The text form (table above).
    std::string to_string() const;
    static std::string make_string(int32_t kind, int64_t number);

    // Reads a text form, in this order:
    //   "*"                        -> kind 8, number 0
    //   first character a digit    -> kind 9, the leading digits as number
    //   first character S M Z P C V (upper case only) -> kinds 2 to 7
    //   any other first character  -> kind 0
    // For kinds 0 and 2 to 7 the number is read from the rest as strtoll
    // would: leading white space and one sign accepted, digits up to the
    // first non-digit, 0 when there are none.
    // Throws std::out_of_range for an empty text or a number outside the
    // signed 64-bit range.
    static object_id parse(const std::string& text);
    // parse() without the exception: false (and `out` untouched) where parse
    // throws.
    static bool try_parse(const std::string& text, object_id& out);
    // Reads only a text exactly as to_string writes it: "*", a number in
    // decimal without sign or leading zero ("0" itself), or one of the
    // letters S M Z P C V followed by such a number (or "-" and one); no
    // white space or other byte anywhere, within the signed 64-bit range.
    // False (and `out` untouched) for anything else ("12abc", " 12", "+12",
    // "012", "-1", "browse"). For requests that change or delete what the id
    // names: a near miss must name nothing rather than the object it
    // happens to start like.
    static bool parse_exact(const std::string& text, object_id& out);

    bool operator==(const object_id& other) const { return kind == other.kind && number == other.number; }
    bool operator!=(const object_id& other) const { return !(*this == other); }
};
