#pragma once
// Which operating system, release and edition the program runs on.
//
// Linux form: get_info fills the record from uname() and /etc/os-release:
// the kernel release "6.1.0-18-amd64" gives major 6, minor 1, build 0;
// platform 3; product type 0 (workstation); the processor from the machine
// name (x86_64 -> 6, i386..i686 -> 1, arm -> 9, else 0); os_name is the
// distribution's PRETTY_NAME. The record says windows = false, and every
// Windows predicate answers false for such a record, so no Windows-edition
// branch ever runs here.
//
// The Windows tables (suite mask, product number, the registry's
// ProductType/ProductSuite, the 9x service releases, the NT service-pack
// corrections) stay as pure functions over a record and a probe source, so
// that they can be checked with fake data.
#include <cstdint>
#include <string>

#include "utils/str_utils.h"

struct os_version_info {
    uint32_t major = 0, minor = 0, build = 0;
    uint32_t platform = 0;   // 1 Windows 3.x, 2 Windows 9x, 3 Windows NT (and Linux), 4 Windows CE
    uint32_t processor = 0;  // architecture code (os_version::processor_code)
    char service_pack[128] = {};
    uint16_t service_pack_major = 0, service_pack_minor = 0;
    uint32_t underlying_major = 0, underlying_minor = 0, underlying_build = 0, underlying_platform = 0;
    char underlying_service_pack[128] = {};
    uint16_t underlying_service_pack_major = 0, underlying_service_pack_minor = 0;
    uint32_t edition_a = 0;
    uint32_t edition_b = 0;
    uint32_t product_type = 0;  // 0 workstation, 1 server, 2 domain controller
    uint32_t native_processor = 0;
    // Linux additions.
    bool windows = false;    // the record describes a Windows system
    char os_name[128] = {};  // distribution name, "" when unknown
};

// What the Windows version query reported (the extended record), for the
// pure detection functions.
struct windows_version_record {
    uint32_t major = 0, minor = 0, build = 0;
    uint32_t platform_id = 0;  // 0 Win32s, 1 9x, 2 NT, 3 CE
    std::string service_pack;
    uint16_t service_pack_major = 0, service_pack_minor = 0;
    uint16_t suite_mask = 0;
    uint8_t product_type = 0;     // 1 workstation, 2 domain controller, 3 server
    uint32_t product_number = 0;  // of GetProductInfo, 0 when missing
    bool media_center = false, tablet_pc = false, starter = false, server_r2 = false;  // system metrics
};

// Registry probes under HKEY_LOCAL_MACHINE; a missing key or value is false.
class os_probe_source {
public:
    virtual ~os_probe_source() = default;
    virtual bool key_exists(const std::string& key) const = 0;
    virtual bool read_string(const std::string& key, const std::string& value, std::string& out) const = 0;
    virtual bool read_dword(const std::string& key, const std::string& value, uint32_t& out) const = 0;
    // False unless the value is a non-empty multi-string.
    virtual bool read_multi_string(const std::string& key, const std::string& value, string_list& out) const = 0;
};

// The probe source over the key store (CkrRegistryHelper).
class registry_probe_source : public os_probe_source {
public:
    bool key_exists(const std::string& key) const override;
    bool read_string(const std::string& key, const std::string& value, std::string& out) const override;
    bool read_dword(const std::string& key, const std::string& value, uint32_t& out) const override;
    bool read_multi_string(const std::string& key, const std::string& value, string_list& out) const override;
};

namespace os_version {

// Fills the record for the running system; false when detection failed
// (the caller then treats the version as unknown).
bool get_info(os_version_info& info);

// "Linux/<major>.<minor>" of the kernel, "Linux/1.0" when detection fails:
// the operating-system token of the "Server" header.
std::string server_os_token();

// Architecture number of the system -> processor code:
// 0 and 10 -> 1, 1 -> 2, 2 -> 3, 3 -> 4, 4 -> 10, 5 -> 9, 6 -> 5, 7 -> 7,
// 8 -> 8, 9 -> 6, any other -> 0.
uint32_t processor_code(int architecture);
// Kernel machine name -> processor code.
uint32_t processor_from_machine(const std::string& machine);

// The Windows detection from an extended version record.
void detect_extended(os_version_info& info, const windows_version_record& rec, const os_probe_source& probe);
// The same from a basic record (no suite mask, product type or product number).
void detect_basic(os_version_info& info, const windows_version_record& rec, const os_probe_source& probe);

// The single tables.
void apply_suite_mask(os_version_info& info, uint16_t suite_mask);
void apply_product_number(os_version_info& info, uint32_t product_number);
void apply_registry_product_type(os_version_info& info, const os_probe_source& probe, bool extended);
void apply_product_suite(os_version_info& info, const os_probe_source& probe);
void apply_9x_service_release(os_version_info& info);
void apply_nt_corrections(os_version_info& info, const os_probe_source& probe);

// The predicates that the operating-system flags use; all false unless the
// record describes Windows.
bool is_windows_98se(const os_version_info& info);
bool is_windows_me(const os_version_info& info);
bool is_windows_2000(const os_version_info& info);
bool is_windows_xp_or_2003(const os_version_info& info);  // NT 5.1 or 5.2
bool is_windows_home_server(const os_version_info& info);
bool is_windows_vista(const os_version_info& info);       // NT 6.0 workstation
bool is_windows_nt6_server(const os_version_info& info);  // NT 6.x server

}  // namespace os_version
