#include "platform/shared_library.h"

#include <dlfcn.h>

namespace zorvyn::platform {

Result<SharedLibrary> SharedLibrary::open(const char* soname) {
  // RTLD_LOCAL: the library's own dependencies (the system's libssh2 under libcurl, say) never
  // answer the program's other lookups.
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  // The loader's reason starts with the file's name: "libpq.so.5: cannot open shared object file".
  if (!handle) {
    const char* why = dlerror();
    return fail(std::string("cannot load ") + (why ? why : soname));
  }
  return SharedLibrary(handle, soname);
}

Result<void*> SharedLibrary::symbol(const char* name) const {
  dlerror();
  void* address = dlsym(handle_, name);
  if (!address) return fail(soname_ + " has no function " + name);
  return address;
}

}  // namespace zorvyn::platform
