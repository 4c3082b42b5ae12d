/*
 * Tests how os_version works out Windows version details from a version record and registry
 * answers, and how the same code behaves on Linux. fake_probe answers every registry read from
 * in-memory tables, so each test decides exactly which keys and values exist. detect_basic and
 * detect_extended fill an os_version_info from a record and a probe, and predicates such as
 * is_windows_vista read only that info. The last test runs get_info on the real host and checks
 * that no Windows predicate is true there.
 */
#include "platform/os_version.h"

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "platform/kernel_info.h"
#include "platform/system_services.h"

namespace {

// Registry probes from a table: "key|value" -> text, number or list.
class fake_probe : public os_probe_source {
public:
    // Entries are keyed by key + "|" + value name, so a test adds a value by adding one entry; a
    // missing entry makes the read fail.
    std::map<std::string, std::string> strings;
    std::map<std::string, uint32_t> dwords;
    std::map<std::string, string_list> lists;
    // key_exists only checks whether the name is in this list, so a key can exist with no values
    // in it.
    std::vector<std::string> keys;

    bool key_exists(const std::string& key) const override {
        for (auto& k : keys) {
            if (k == key) return true;
        }
        return false;
    }
    bool read_string(const std::string& key, const std::string& value, std::string& out) const override {
        auto it = strings.find(key + "|" + value);
        if (it == strings.end()) return false;
        out = it->second;
        return true;
    }
    bool read_dword(const std::string& key, const std::string& value, uint32_t& out) const override {
        auto it = dwords.find(key + "|" + value);
        if (it == dwords.end()) return false;
        out = it->second;
        return true;
    }
    bool read_multi_string(const std::string& key, const std::string& value, string_list& out) const override {
        auto it = lists.find(key + "|" + value);
        // An empty list counts as no value at all, so a test cannot feed an empty ProductSuite.
        if (it == lists.end() || it->second.empty()) return false;
        out = it->second;
        return true;
    }
};

// The key path that RegistryProbes prefixes to "|ProductType" and "|ProductSuite" when it fills
// the tables.
const std::string options = "System\\CurrentControlSet\\Control\\ProductOptions";

// The build is always 6000 and platform_id 2. product_number defaults to 0, and the other fields
// keep the record's defaults until a test sets them, as suite_mask is set below.
windows_version_record nt(uint32_t major, uint32_t minor, uint8_t product_type, uint32_t product_number = 0) {
    windows_version_record r;
    r.major = major;
    r.minor = minor;
    r.build = 6000;
    r.platform_id = 2;
    r.product_type = product_type;
    r.product_number = product_number;
    return r;
}

}  // namespace

TEST(OsVersion, HomeServerFromProductNumberOrSuiteMask) {
    fake_probe probe;
    os_version_info info;
    os_version::detect_extended(info, nt(6, 0, 1, 19), probe);
    EXPECT_TRUE(info.edition_a & 0x10000000);
    EXPECT_TRUE(os_version::is_windows_home_server(info));

    windows_version_record r = nt(5, 2, 3);
    r.suite_mask = 0x8000;
    os_version::detect_extended(info, r, probe);
    EXPECT_TRUE(info.edition_a & 0x10000000);
    EXPECT_EQ(info.product_type, 1u);
    EXPECT_TRUE(info.edition_b & 0x20);  // a server without enterprise/datacenter: standard
}

TEST(OsVersion, WebServerAndProductTable) {
    fake_probe probe;
    os_version_info info;
    // Product numbers 17 and 29 with product type 3 must both set bit 0x80 and count as an NT6
    // server rather than as Vista.
    for (uint32_t n : {17u, 29u}) {
        os_version::detect_extended(info, nt(6, 0, 3, n), probe);
        EXPECT_TRUE(info.edition_a & 0x80) << n;
        EXPECT_TRUE(os_version::is_windows_nt6_server(info));
        EXPECT_FALSE(os_version::is_windows_vista(info));
    }
    os_version::detect_extended(info, nt(6, 0, 1, 1), probe);
    // An exact value rather than a bit test, so any extra bit from the table entry for number 1
    // fails the test.
    EXPECT_EQ(info.edition_a, 0x400000u);
    EXPECT_TRUE(os_version::is_windows_vista(info));
    os_version::detect_extended(info, nt(6, 0, 1, 15), probe);
    EXPECT_EQ(info.native_processor, 5u);
    os_version::detect_extended(info, nt(6, 0, 1, 69), probe);
    EXPECT_EQ(info.edition_b, 0xC0u);
    os_version::detect_extended(info, nt(5, 1, 1), probe);  // XP workstation: professional
    EXPECT_TRUE(info.edition_b & 0x80);
    EXPECT_TRUE(os_version::is_windows_xp_or_2003(info));
}

// First pass: the probe is empty, so only the record counts, and "Service Pack 6" gives major 6,
// minor 0. Second pass: every probe the code reads is answered. The same info is reused, so each
// expectation must be set anew by this call.
TEST(OsVersion, RegistryProbes) {
    fake_probe none;
    os_version_info info;
    windows_version_record basic = nt(4, 0, 0);
    basic.service_pack = "Service Pack 6";
    // A missing ProductOptions key changes nothing.
    os_version::detect_basic(info, basic, none);
    EXPECT_EQ(info.edition_a, 0u);
    EXPECT_EQ(info.product_type, 0u);
    EXPECT_EQ(info.service_pack_major, 6);
    EXPECT_EQ(info.service_pack_minor, 0);

    fake_probe probe;
    probe.strings[options + "|ProductType"] = "lanmannt";
    probe.lists[options + "|ProductSuite"] = {"Terminal Server", "Enterprise"};
    probe.dwords["System\\CurrentControlSet\\Control\\Terminal Server|TSAppCompat"] = 0;
    probe.keys.push_back("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Hotfix\\Q246009");
    probe.strings["SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion|CurrentType"] = "Multiprocessor Free";
    os_version::detect_basic(info, basic, probe);
    // The ProductType text "lanmannt" is given in lower case and maps to product type 2.
    EXPECT_EQ(info.product_type, 2u);
    // The expected value is exactly the union of these five bits, from the suite list, TSAppCompat
    // 0, the hotfix key and CurrentType; a stray bit fails the test.
    EXPECT_EQ(info.edition_a, 0x4u | 0x10 | 0x2 | 0x200 | 0x1000);
    EXPECT_EQ(info.service_pack_minor, 1);  // the Q246009 hotfix: 6a
}

TEST(OsVersion, NineXServiceReleases) {
    fake_probe probe;
    os_version_info info;
    struct {
        uint32_t minor, build;
        uint16_t sp_major, sp_minor;
        bool se;
    } cases[] = {
        {0, 1000, 1, 0, false},  {0, 1111, 2, 0, false}, {0, 1300, 2, 5, false},
        {10, 2000, 1, 0, false}, {10, 2222, 0, 0, true},
    };
    // A record with platform_id 1 is reported as platform 2. The service release comes from minor
    // and build: for example, minor 0 with build 1300 gives 2.5, and minor 10 with build 2222 is
    // 98 SE with 0.0.
    for (auto& c : cases) {
        windows_version_record r;
        r.major = 4;
        r.minor = c.minor;
        r.build = c.build;
        r.platform_id = 1;
        os_version::detect_basic(info, r, probe);
        EXPECT_EQ(info.platform, 2u);
        EXPECT_EQ(info.service_pack_major, c.sp_major) << c.build;
        EXPECT_EQ(info.service_pack_minor, c.sp_minor) << c.build;
        EXPECT_EQ(os_version::is_windows_98se(info), c.se) << c.build;
    }
}

// Each integer maps to the code in the table. Values past the table, 11 and -1, give 0, and an
// unknown machine string such as riscv64 also gives 0.
TEST(OsVersion, ProcessorCodes) {
    std::map<int, uint32_t> table{{0, 1}, {10, 1}, {1, 2}, {2, 3}, {3, 4},  {4, 10}, {5, 9},
                                  {6, 5}, {7, 7},  {8, 8}, {9, 6}, {11, 0}, {-1, 0}};
    for (auto& e : table) EXPECT_EQ(os_version::processor_code(e.first), e.second) << e.first;
    EXPECT_EQ(os_version::processor_from_machine("x86_64"), 6u);
    EXPECT_EQ(os_version::processor_from_machine("i686"), 1u);
    EXPECT_EQ(os_version::processor_from_machine("riscv64"), 0u);
}

TEST(OsVersion, LinuxAnswersNoWindowsQuestion) {
    os_version_info info;
    ASSERT_TRUE(os_version::get_info(info));
    platform::kernel_info k;
    ASSERT_TRUE(platform::read_kernel_info(k));
    int major, minor, patch;
    platform::parse_kernel_release(k.release, major, minor, patch);
    EXPECT_EQ(info.major, static_cast<uint32_t>(major));
    EXPECT_EQ(info.minor, static_cast<uint32_t>(minor));
    EXPECT_EQ(info.platform, 3u);
    EXPECT_FALSE(info.windows);
    EXPECT_EQ(os_version::server_os_token(), "Linux/" + std::to_string(major) + "." + std::to_string(minor));
    // Even a kernel numbered like a Windows release is no Windows.
    info.major = info.underlying_major = 6;
    info.minor = info.underlying_minor = 0;
    info.edition_a = 0x10000000;
    EXPECT_FALSE(os_version::is_windows_vista(info));
    EXPECT_FALSE(os_version::is_windows_home_server(info));
    // compute_os_flags takes no argument, so it cannot see the edited local info; its flags come
    // from the host's own detection.
    compute_os_flags();
    EXPECT_FALSE(is_home_server());
    EXPECT_FALSE(get_os_flags().windows_vista);
}
