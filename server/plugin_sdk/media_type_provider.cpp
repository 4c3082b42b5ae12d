/*
 * Keeps the installed provider in one process-wide shared pointer that install and current swap
 * atomically, so a reader's copy stays alive.
 */
#include "server/plugin_sdk/media_type_provider.h"

namespace {

std::shared_ptr<media_type_provider>& slot() {
    static auto* p = new std::shared_ptr<media_type_provider>();
    return *p;
}

}  // namespace

std::shared_ptr<media_type_provider> media_type_provider::current() { return std::atomic_load(&slot()); }

void media_type_provider::install(std::shared_ptr<media_type_provider> provider) {
    std::atomic_store(&slot(), std::move(provider));
}
