/*
 * Fills the table of libpq functions from libpq.so.5 at run time.
 */
#include "db/postgres/libpq.h"

namespace zorvyn::db {

Result<const LibPq*> load_libpq() { ZORVYN_LOAD_LIBRARY_TABLE(LibPq, ZORVYN_LIBPQ_FUNCTIONS, "libpq.so.5"); }

}  // namespace zorvyn::db
