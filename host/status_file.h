#pragma once
// status.xml: what the tray controller learns of the running server, in the
// application data folder:
//
//   <?xml version="1.0" encoding="ISO-8859-1" standalone="yes" ?>
//   <status>
//       <config_port>8000</config_port>       control server port, 0 without one
//       <crawling_completed>1</crawling_completed>   0 while a crawl runs
//   </status>
//
// The file exists while the server runs and only then:
//   - write() does nothing until enable() (the end of start-up), so a crawler
//     that reports before the start finished, or a start that fails, leaves
//     no file behind;
//   - disable_and_remove() (the start of shutdown) clears the flag and
//     deletes the file; a crawl that ends while the servers stop writes
//     nothing, and the host removes the file once more after the stop;
//   - every write is whole: the document goes to a temporary file in the
//     same folder renamed over the old one, so a reader never sees half a
//     file, and writers (the main thread, the crawler) take turns under one
//     lock. The values are read under that lock too, so a later write never
//     carries older values than an earlier one. A kill during a write leaves
//     its temporary file (".status.xml.korvelandine-save-XXXXXX"), which the
//     next start removes (configuration::remove_save_leftovers).
//
// Any thread.
#include <functional>
#include <mutex>
#include <string>

struct status_values {
    int config_port = 0;
    bool crawling_completed = true;
};

class status_file {
public:
    status_file() = default;
    status_file(const status_file&) = delete;
    status_file& operator=(const status_file&) = delete;

    // Writes are allowed from now on, to this file.
    void enable(const std::string& path);
    // Writes stop; the file is deleted (a missing file is no error). False
    // when a file stayed behind.
    bool disable_and_remove();
    // When enabled: the values of `current` (called under the lock), written
    // whole. False when disabled or the file could not be written.
    bool write(const std::function<status_values()>& current);
    bool enabled() const;

    // The document text for these values.
    static std::string document_text(const status_values& values);

private:
    mutable std::mutex lock_;
    std::string path_;
    bool enabled_ = false;
};
