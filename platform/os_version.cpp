/*
 * Fills os_version_info either from the running kernel (get_info) or from a version record plus
 * registry probes (detect_basic, detect_extended), and answers version questions from the filled
 * fields. The detect functions copy the record's numbers, copy them again into the underlying_*
 * fields, then OR flag bits into edition_a and edition_b from the suite mask, the product number
 * and registry values. The is_* predicates read only the windows flag, the underlying_* fields,
 * product_type and edition bits. registry_probe_source answers the probes from the local-machine
 * registry.
 */
#include "platform/os_version.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "platform/CkrRegistryHelper.h"
#include "platform/kernel_info.h"

namespace {

// Registry paths under the local-machine root, read through the probe source.
const char* const product_options_key = "System\\CurrentControlSet\\Control\\ProductOptions";
const char* const current_version_key = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// Copies at most 127 characters and always adds the terminator, so a 200-character text keeps only
// its first 127.
void copy_text(char (&to)[128], const std::string& from) {
    std::size_t n = from.size() < sizeof(to) - 1 ? from.size() : sizeof(to) - 1;
    std::memcpy(to, from.data(), n);
    to[n] = 0;
}

// The number that starts at the first digit of the text, 0 when there is none.
uint16_t first_number(const char* text) {
    while (*text && !std::isdigit(static_cast<unsigned char>(*text))) ++text;
    // atoi stops at the first non-digit, so "abc 12x" gives 12. The result is cut to 16 bits.
    return static_cast<uint16_t>(std::atoi(text));
}

// Must run before any step that reads underlying_*, such as apply_product_number,
// apply_9x_service_release and apply_nt_corrections.
void copy_to_underlying(os_version_info& info) {
    info.underlying_major = info.major;
    info.underlying_minor = info.minor;
    info.underlying_build = info.build;
    info.underlying_platform = info.platform;
    std::memcpy(info.underlying_service_pack, info.service_pack, sizeof(info.service_pack));
    info.underlying_service_pack_major = info.service_pack_major;
    info.underlying_service_pack_minor = info.service_pack_minor;
}

}  // namespace

// ---------------------------------------------------------------------------

bool registry_probe_source::key_exists(const std::string& key) const {
    // The key counts as existing when the helper manages to open it.
    CkrRegistryHelper reg(platform::registry_root::local_machine, key, 0);
    return reg.IsOpen();
}

bool registry_probe_source::read_string(const std::string& key, const std::string& value, std::string& out) const {
    platform::registry_store store;
    platform::registry_value v;
    // Only REG_SZ values are accepted. The data is cut at its first NUL, which drops a stored
    // terminator and anything after it.
    if (!store.get_value(platform::registry_root::local_machine, key, value, v) || v.type != platform::reg_sz) {
        return false;
    }
    std::size_t nul = v.data.find('\0');
    out = nul == std::string::npos ? v.data : v.data.substr(0, nul);
    return true;
}

bool registry_probe_source::read_dword(const std::string& key, const std::string& value, uint32_t& out) const {
    platform::registry_store store;
    platform::registry_value v;
    // The type is checked through registry_store, and the number is then read through the helper.
    if (!store.get_value(platform::registry_root::local_machine, key, value, v) || v.type != platform::reg_dword) {
        return false;
    }
    CkrRegistryHelper reg(platform::registry_root::local_machine, key, 0);
    out = reg.GetDWord(value);
    return true;
}

bool registry_probe_source::read_multi_string(const std::string& key, const std::string& value,
                                              string_list& out) const {
    platform::registry_store store;
    platform::registry_value v;
    if (!store.get_value(platform::registry_root::local_machine, key, value, v) || v.type != platform::reg_multi_sz ||
        v.data.empty()) {
        return false;
    }
    CkrRegistryHelper reg(platform::registry_root::local_machine, key, 0);
    reg.GetStringList(value, out);
    return true;
}

// ---------------------------------------------------------------------------

namespace os_version {

// Maps an architecture number to a processor code through a fixed table. Architectures 0 and 10
// share a code, and unknown numbers give 0.
uint32_t processor_code(int architecture) {
    switch (architecture) {
        case 0:
        case 10:
            return 1;
        case 1:
            return 2;
        case 2:
            return 3;
        case 3:
            return 4;
        case 4:
            return 10;
        case 5:
            return 9;
        case 6:
            return 5;
        case 7:
            return 7;
        case 8:
            return 8;
        case 9:
            return 6;
        default:
            return 0;
    }
}

// Maps a kernel machine name to the same codes through processor_code. Any four-character i?86
// name matches, and the prefixes arm, ppc and mips match every variant, but aarch64 does not start
// with arm and gives 0.
uint32_t processor_from_machine(const std::string& machine) {
    if (machine == "x86_64" || machine == "amd64") return processor_code(9);
    if (machine.size() == 4 && machine[0] == 'i' && machine.compare(2, 2, "86") == 0) return processor_code(0);
    if (machine.compare(0, 3, "arm") == 0) return processor_code(5);
    if (machine == "ia64") return processor_code(6);
    if (machine.compare(0, 3, "ppc") == 0) return processor_code(3);
    if (machine.compare(0, 4, "mips") == 0) return processor_code(1);
    if (machine == "alpha") return processor_code(2);
    return 0;
}

// Fails when the kernel information cannot be read or its release cannot be parsed. Otherwise the
// release's major, minor and patch become major, minor and build, so 6.1.12 gives 6, 1 and 12.
bool get_info(os_version_info& info) {
    info = os_version_info();
    platform::kernel_info k;
    if (!platform::read_kernel_info(k)) return false;
    int major = 0, minor = 0, patch = 0;
    if (!platform::parse_kernel_release(k.release, major, minor, patch)) return false;
    info.major = static_cast<uint32_t>(major);
    info.minor = static_cast<uint32_t>(minor);
    info.build = static_cast<uint32_t>(patch);
    info.platform = 3;
    info.processor = info.native_processor = processor_from_machine(k.machine);
    info.product_type = 0;
    info.windows = false;
    copy_text(info.os_name, k.os_name);
    copy_to_underlying(info);
    return true;
}

// Falls back to "Linux/1.0" when the version cannot be read. Kernel 6.1 gives "Linux/6.1".
std::string server_os_token() {
    os_version_info info;
    if (!get_info(info)) return "Linux/1.0";
    return "Linux/" + std::to_string(info.major) + "." + std::to_string(info.minor);
}

// Each suite bit found in the table ORs its edition_a bit in. Suite bits not in the table are
// ignored, and bits already set stay set.
void apply_suite_mask(os_version_info& info, uint16_t suite_mask) {
    static const struct {
        uint16_t suite;
        uint32_t bit;
    } table[] = {
        {0x1, 0x1},         {0x2, 0x2},      {0x10, 0x10},         {0x80, 0x20},      {0x200, 0x40},
        {0x400, 0x80},      {0x40, 0x100},   {0x100, 0x200},       {0x4000, 0x40000}, {0x2000, 0x80000},
        {0x1000, 0x100000}, {0x4, 0x200000}, {0x8000, 0x10000000},
    };
    for (const auto& e : table) {
        if (suite_mask & e.suite) info.edition_a |= e.bit;
    }
}

// Only the first row with the number is applied, and an unknown number adds no bits. Several
// numbers share their bits; for example, 4, 15 and 38 all add 0x2 to edition_a.
void apply_product_number(os_version_info& info, uint32_t n) {
    static const struct {
        uint32_t number, a, b;
    } table[] = {
        {1, 0x400000, 0},    {2, 0x1000000, 0},   {3, 0x2000000, 0},      {4, 0x2, 0},
        {38, 0x2, 0},        {5, 0x1800000, 0},   {6, 0x8000000, 0},      {7, 0x4000000, 0x20},
        {8, 0x4000020, 0},   {9, 0x1, 0},         {35, 0x1, 0},           {10, 0x4000002, 0},
        {11, 0x10000, 0},    {12, 0x24000020, 0}, {13, 0x24000000, 0x20}, {14, 0x24000002, 0},
        {15, 0x2, 0},        {16, 0x8800000, 0},  {17, 0x80, 0},          {18, 0, 0x2},
        {19, 0x10000000, 0}, {20, 0x80000, 0x8},  {21, 0x80000, 0x20},    {22, 0x80000, 0x10},
        {23, 0x80002, 0},    {24, 0x4000001, 0},  {25, 0x1, 0x4},         {26, 0x2800000, 0},
        {27, 0x800002, 0},   {28, 0xC00000, 0},   {29, 0x20000080, 0},    {30, 0x40000000, 0},
        {31, 0, 0x1},        {32, 0x80000000, 0}, {33, 0, 0x100},         {36, 0, 0x20},
        {37, 0x20, 0},       {39, 0x20000020, 0}, {40, 0x20000000, 0x20}, {41, 0x20000002, 0},
        {42, 0, 0x400},      {47, 0x810000, 0},   {48, 0, 0x80},          {49, 0x800000, 0x80},
        {56, 0, 0x200},      {66, 0x10000, 0x40}, {67, 0x1000000, 0x40},  {68, 0x2000000, 0x40},
        {69, 0, 0xC0},       {70, 0x2, 0x40},     {71, 0x400000, 0x40},
    };
    for (const auto& e : table) {
        if (e.number == n) {
            info.edition_a |= e.a;
            info.edition_b |= e.b;
            break;
        }
    }
    // This override is applied regardless of the table lookup.
    if (n == 15) info.native_processor = 5;
    // Professional: a workstation of NT 5.0, or of NT 5.x (x > 0) that is not "personal".
    if (info.product_type == 0 && info.underlying_major == 5 &&
        (info.underlying_minor == 0 || !(info.edition_a & 0x40))) {
        // This reads underlying_* and the 0x40 bit set by earlier steps. A 5.1 workstation without
        // 0x40 gets the bit, while 5.0 gets it either way.
        info.edition_b |= 0x80;
    }
}

// Compares ProductType without regard to case. LANMANNT and LANSECNT always add an edition bit,
// but product_type is taken from the registry only when extended is false, because the extended
// record already supplies it. Any other text changes nothing.
void apply_registry_product_type(os_version_info& info, const os_probe_source& probe, bool extended) {
    std::string type;
    if (!probe.read_string(product_options_key, "ProductType", type)) return;
    if (str_utils::iequals(type, "LANMANNT")) {
        info.edition_a |= 0x4;
        if (!extended) info.product_type = 2;
    } else if (str_utils::iequals(type, "LANSECNT")) {
        info.edition_a |= 0x8;
        if (!extended) info.product_type = 2;
    } else if (!extended && str_utils::iequals(type, "SERVERNT")) {
        info.product_type = 1;
    } else if (!extended && str_utils::iequals(type, "WinNT")) {
        info.product_type = 0;
    }
}

// Each ProductSuite entry is compared exactly, case included, and an unknown entry adds nothing.
void apply_product_suite(os_version_info& info, const os_probe_source& probe) {
    string_list items;
    if (!probe.read_multi_string(product_options_key, "ProductSuite", items)) return;
    for (const std::string& item : items) {
        if (item == "Terminal Server") info.edition_a |= 0x10;
        if (item == "SBS" || item == "Small Business") info.edition_a |= 0x1;
        if (item == "Enterprise") info.edition_a |= 0x2;
        if (item == "Personal") info.edition_a |= 0x40;
    }
}

// Derives a service release for the 4.x family from the build, and changes nothing when no range
// matches. For example, 4.0 build 1111 falls in 1081-1213 and gets 2.0, and 4.10 build 2000 gets
// 1.0. The first range checks no minor.
void apply_9x_service_release(os_version_info& info) {
    // Only the low 16 bits of the build are compared.
    uint32_t major = info.underlying_major, minor = info.underlying_minor, build = info.underlying_build & 0xffff;
    uint16_t sp_major = 0, sp_minor = 0;
    bool found = true;
    if (major == 4 && build >= 951 && build <= 1080) {
        sp_major = 1;
    } else if (major == 4 && minor <= 9 && build >= 1081 && build <= 1213) {
        sp_major = 2;
    } else if (major == 4 && minor <= 9 && build >= 1214) {
        sp_major = 2;
        sp_minor = 5;
    } else if (major == 4 && minor == 10 && build >= 1999 && build <= 2182) {
        sp_major = 1;
    } else {
        found = false;
    }
    if (!found) return;
    info.service_pack_major = info.underlying_service_pack_major = sp_major;
    info.service_pack_minor = info.underlying_service_pack_minor = sp_minor;
}

// Each check is independent, and a missing key or value changes nothing. Both the reported and the
// underlying service pack minor are set, so the is_* predicates see the change too.
void apply_nt_corrections(os_version_info& info, const os_probe_source& probe) {
    if (info.underlying_major == 4 && info.underlying_service_pack_major == 6 &&
        probe.key_exists(std::string(current_version_key) + "\\Hotfix\\Q246009")) {
        info.service_pack_minor = info.underlying_service_pack_minor = 1;
    }
    std::string sub;
    if (info.underlying_major == 5 && info.underlying_minor != 0 && info.underlying_service_pack_major == 1 &&
        probe.read_string(current_version_key, "SubVersionNumber", sub) && str_utils::iequals(sub, "a")) {
        info.service_pack_minor = info.underlying_service_pack_minor = 1;
    }
    std::string type;
    if (probe.read_string(current_version_key, "CurrentType", type)) {
        if (str_utils::iequals(type, "Uniprocessor Free")) info.edition_a |= 0x400;
        if (str_utils::iequals(type, "Uniprocessor Checked")) info.edition_a |= 0x800;
        if (str_utils::iequals(type, "Multiprocessor Free")) info.edition_a |= 0x1000;
        if (str_utils::iequals(type, "Multiprocessor Checked")) info.edition_a |= 0x2000;
    }
}

// Starts from an empty info, so nothing from an earlier call survives. Suite and product-type bits
// come first, the underlying copy is taken before apply_product_number reads underlying_*, and the
// NT corrections run only when the mapped platform is 3.
void detect_extended(os_version_info& info, const windows_version_record& rec, const os_probe_source& probe) {
    info = os_version_info();
    info.windows = true;
    info.major = rec.major;
    info.minor = rec.minor;
    info.build = rec.build;
    copy_text(info.service_pack, rec.service_pack);
    info.service_pack_major = rec.service_pack_major;
    info.service_pack_minor = rec.service_pack_minor;
    apply_suite_mask(info, rec.suite_mask);
    // Any other record product type, including 1, becomes 0.
    info.product_type = rec.product_type == 2 ? 2 : rec.product_type == 3 ? 1 : 0;
    if (info.product_type != 0 && !(rec.suite_mask & (0x2 | 0x20 | 0x80))) info.edition_b |= 0x20;
    apply_registry_product_type(info, probe, true);
    uint32_t installed = 0;
    // The record's flag wins. The registry is consulted only when the flag is false, and a missing
    // or zero value adds nothing.
    if (rec.media_center || (probe.read_dword("System\\WPA\\MediaCenter", "Installed", installed) && installed != 0)) {
        info.edition_a |= 0x4000;
    }
    installed = 0;
    if (rec.tablet_pc || (probe.read_dword("System\\WPA\\TabletPC", "Installed", installed) && installed != 0)) {
        info.edition_a |= 0x8000;
    }
    if (rec.starter) info.edition_a |= 0x10000;
    if (rec.server_r2) info.edition_a |= 0x20000;
    // Platform ids 1, 2 and 3 become 2, 3 and 4, and any other id is kept as it is.
    info.platform = rec.platform_id == 1 ? 2 : rec.platform_id == 2 ? 3 : rec.platform_id == 3 ? 4 : rec.platform_id;
    copy_to_underlying(info);
    apply_product_number(info, rec.product_number);
    if (info.platform == 3) apply_nt_corrections(info, probe);
}

// Fills info according to the record's platform id. Only the id-2 path consults the registry.
void detect_basic(os_version_info& info, const windows_version_record& rec, const os_probe_source& probe) {
    info = os_version_info();
    info.windows = true;
    info.major = rec.major;
    info.minor = rec.minor;
    info.build = rec.build;
    copy_text(info.service_pack, rec.service_pack);
    switch (rec.platform_id) {
        case 0:  // Win32s on Windows 3.x
            // The underlying fields are set by hand here instead of copied, so the service pack
            // numbers stay 0.
            info.platform = 2;
            info.underlying_major = 3;
            info.underlying_minor = 10;
            info.underlying_build = 0;
            info.underlying_platform = 1;
            return;
        case 1:
            info.platform = 2;
            info.product_type = 0;
            // apply_9x_service_release reads only underlying_*, so the copy must come first.
            copy_to_underlying(info);
            apply_9x_service_release(info);
            return;
        case 2:
            info.platform = 3;
            // The service pack number is the first number found in the service pack text.
            info.service_pack_major = first_number(info.service_pack);
            apply_registry_product_type(info, probe, false);
            apply_product_suite(info, probe);
            {
                uint32_t compat = 1;
                // Only a stored value of 0 adds the bit. A missing value adds nothing.
                if (probe.read_dword("System\\CurrentControlSet\\Control\\Terminal Server", "TSAppCompat", compat) &&
                    compat == 0) {
                    info.edition_a |= 0x200;
                }
            }
            // Copied after the registry steps, so underlying_* holds their results before
            // apply_nt_corrections reads it.
            copy_to_underlying(info);
            apply_nt_corrections(info, probe);
            return;
        case 3:
            info.platform = 4;
            info.product_type = 0;
            copy_to_underlying(info);
            return;
        default:
            copy_to_underlying(info);
            return;
    }
}

// Every predicate checks windows first, so a result from get_info never matches, and each compares
// the underlying_* fields. For example, 4.10 with a low build of 2183 matches, while 2182 does
// not.
bool is_windows_98se(const os_version_info& i) {
    return i.windows && i.underlying_platform == 2 && i.underlying_major == 4 && i.underlying_minor == 10 &&
           (i.underlying_build & 0xffff) >= 2183;
}

bool is_windows_me(const os_version_info& i) {
    return i.windows && i.underlying_platform == 2 && i.underlying_major == 4 && i.underlying_minor == 90;
}

bool is_windows_2000(const os_version_info& i) {
    return i.windows && i.underlying_platform == 3 && i.underlying_major == 5 && i.underlying_minor == 0;
}

bool is_windows_xp_or_2003(const os_version_info& i) {
    return i.windows && i.underlying_platform == 3 && i.underlying_major == 5 &&
           (i.underlying_minor == 1 || i.underlying_minor == 2);
}

// Decided by the edition bit alone, whatever the version numbers are.
bool is_windows_home_server(const os_version_info& i) { return i.windows && (i.edition_a & 0x10000000) != 0; }

bool is_windows_vista(const os_version_info& i) {
    return i.windows && i.underlying_platform == 3 && i.underlying_major == 6 && i.underlying_minor == 0 &&
           i.product_type == 0;
}

// Matches any 6.x with a non-zero product type, whereas is_windows_vista needs 6.0 and product
// type 0.
bool is_windows_nt6_server(const os_version_info& i) {
    return i.windows && i.underlying_platform == 3 && i.underlying_major == 6 && i.product_type != 0;
}

}  // namespace os_version
