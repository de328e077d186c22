#pragma once
// Client libraries mapped when a feature first needs them, not at every start. Linked in, libpq,
// libmariadb and libcurl brought about 20 libraries (their TLS, Kerberos and LDAP stacks) into
// every start, 12-20 ms before main, for sessions that may never open a database or a bucket.
// The program is built against their headers; each user keeps a table of the functions it calls,
// declared with ZORVYN_LIBRARY_TABLE and loaded once with ZORVYN_LOAD_LIBRARY_TABLE.
#include <atomic>
#include <cstdlib>
#include <string>

#include "util/result.h"

namespace zorvyn::platform {

class SharedLibrary {
 public:
  // Maps `soname` with every symbol bound now, kept apart from other libraries' symbols; never
  // unmapped. Fails with the loader's reason (the library is not installed, say).
  static Result<SharedLibrary> open(const char* soname);

  // Points `fn` at the library's function `name`, declared by the library's header as `Fn`.
  template <class Fn>
  Result<void> bind(const char* name, Fn*& fn) const {
    ZORVYN_TRY(address, symbol(name));
    fn = reinterpret_cast<Fn*>(address);
    return {};
  }

 private:
  SharedLibrary(void* handle, std::string soname) : handle_(handle), soname_(std::move(soname)) {}
  Result<void*> symbol(const char* name) const;

  void* handle_;
  std::string soname_;
};

// A library's table once it is loaded. The drivers reach it for every cell of a result, so
// reading it is one inline load, not a call into the loader.
template <class Table>
inline std::atomic<const Table*> published_table{nullptr};

// The table of a library that is loaded: where a handle of it exists, which needed the load. A
// table not loaded there is a fault of the program.
template <class Table>
const Table& loaded() {
  const Table* table = published_table<Table>.load(std::memory_order_acquire);
  if (!table) std::abort();
  return *table;
}

}  // namespace zorvyn::platform

// A struct `Name` with one pointer per function of FUNCTIONS, each of the type its header declares:
// FUNCTIONS(X) calls X(field, function) for each, so a function whose name the header also defines as
// a macro (curl's type checks) gets a field of another name.
#define ZORVYN_LIBRARY_FIELD(field, function) decltype(&::function) field = nullptr;
#define ZORVYN_LIBRARY_TABLE(Name, FUNCTIONS) \
  struct Name {                               \
    FUNCTIONS(ZORVYN_LIBRARY_FIELD)           \
  }

// The body of a function returning Result<const Name*>: maps `soname`, binds every function of
// FUNCTIONS and publishes the table for loaded<Name>() on the first call, from any thread; later
// calls answer the same table or the same error.
#define ZORVYN_LIBRARY_BIND(field, function) ZORVYN_CHECK(library.bind(#function, table.field));
#define ZORVYN_LOAD_LIBRARY_TABLE(Name, FUNCTIONS, soname)                            \
  static const ::zorvyn::Result<Name> once = []() -> ::zorvyn::Result<Name> {         \
    ZORVYN_TRY(library, ::zorvyn::platform::SharedLibrary::open(soname));             \
    Name table;                                                                       \
    FUNCTIONS(ZORVYN_LIBRARY_BIND)                                                    \
    return table;                                                                     \
  }();                                                                                \
  if (!once) return std::unexpected(once.error());                                    \
  ::zorvyn::platform::published_table<Name>.store(&*once, std::memory_order_release); \
  return &*once
