/*
 * Loads libmariadb.so.3 and its function table through the shared macro.
 */
#include "db/mysql/libmariadb.h"

namespace zorvyn::db {

Result<const LibMariadb*> load_libmariadb() {
  ZORVYN_LOAD_LIBRARY_TABLE(LibMariadb, ZORVYN_LIBMARIADB_FUNCTIONS, "libmariadb.so.3");
}

}  // namespace zorvyn::db
