/*
 * Loads libcurl at run time with dlopen and resolves each function the service uses into one
 * CurlLibrary table. The load happens once, on the first call to curl_library, through a
 * function-local static. The result, either the table or the first failure text, is kept for the
 * life of the process. Every later call returns the same answer.
 */
#include "service/curl_library.hpp"

#include <dlfcn.h>

namespace parlandrix::service {

namespace {

struct Loaded {
    CurlLibrary functions{};
    std::string failure;
};

template <typename Function>
void bind(void* handle, Function& slot, const char* name, std::string& failure) {
    // A missing symbol leaves its slot null, but binding goes on. Only the first missing name is
    // kept, and any failure makes curl_library return nullptr, so a partly bound table is never
    // handed out.
    void* found = ::dlsym(handle, name);
    if (found == nullptr && failure.empty())
        failure = std::string(PARLANDRIX_CURL_SONAME) + " has no " + name;
    slot = reinterpret_cast<Function>(found);
}

Loaded load() {
    Loaded loaded;
    // Never closed: the library stays for the life of the process, as if it were linked.
    void* handle = ::dlopen(PARLANDRIX_CURL_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* error = ::dlerror();
        // dlerror may return null; a fixed text naming the library is then used.
        loaded.failure = error != nullptr ? error : "cannot load " PARLANDRIX_CURL_SONAME;
        return loaded;
    }
    CurlLibrary& f = loaded.functions;
    std::string& failure = loaded.failure;
    bind(handle, f.global_init, "curl_global_init", failure);
    bind(handle, f.easy_init, "curl_easy_init", failure);
    bind(handle, f.easy_setopt, "curl_easy_setopt", failure);
    bind(handle, f.easy_getinfo, "curl_easy_getinfo", failure);
    bind(handle, f.easy_cleanup, "curl_easy_cleanup", failure);
    bind(handle, f.slist_append, "curl_slist_append", failure);
    bind(handle, f.slist_free_all, "curl_slist_free_all", failure);
    bind(handle, f.multi_init, "curl_multi_init", failure);
    bind(handle, f.multi_add_handle, "curl_multi_add_handle", failure);
    bind(handle, f.multi_remove_handle, "curl_multi_remove_handle", failure);
    bind(handle, f.multi_perform, "curl_multi_perform", failure);
    bind(handle, f.multi_info_read, "curl_multi_info_read", failure);
    bind(handle, f.multi_poll, "curl_multi_poll", failure);
    bind(handle, f.multi_wakeup, "curl_multi_wakeup", failure);
    bind(handle, f.multi_cleanup, "curl_multi_cleanup", failure);
    bind(handle, f.share_init, "curl_share_init", failure);
    bind(handle, f.share_setopt, "curl_share_setopt", failure);
    bind(handle, f.share_cleanup, "curl_share_cleanup", failure);
    return loaded;
}

}  // namespace

const CurlLibrary* curl_library(std::string* why) {
    // Initialized once even if several threads call at the same time, as the language guarantees
    // for function-local statics.
    static const Loaded loaded = load();
    if (!loaded.failure.empty()) {
        if (why != nullptr) *why = loaded.failure;
        return nullptr;
    }
    return &loaded.functions;
}

}  // namespace parlandrix::service
