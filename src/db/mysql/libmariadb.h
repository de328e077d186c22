#pragma once
// libmariadb, mapped when the first MySQL or MariaDB connection is opened.
#include <errmsg.h>
#include <mysql.h>

#include "platform/shared_library.h"

namespace zorvyn::db {

// clang-format off
#define ZORVYN_LIBMARIADB_FUNCTIONS(X)                       \
  X(mariadb_field_attr, mariadb_field_attr)                  \
  X(mysql_affected_rows, mysql_affected_rows)                \
  X(mysql_close, mysql_close)                                \
  X(mysql_errno, mysql_errno)                                \
  X(mysql_error, mysql_error)                                \
  X(mysql_fetch_fields, mysql_fetch_fields)                  \
  X(mysql_fetch_lengths, mysql_fetch_lengths)                \
  X(mysql_fetch_row, mysql_fetch_row)                        \
  X(mysql_field_count, mysql_field_count)                    \
  X(mysql_free_result, mysql_free_result)                    \
  X(mysql_get_server_info, mysql_get_server_info)            \
  X(mysql_get_socket, mysql_get_socket)                      \
  X(mysql_get_ssl_cipher, mysql_get_ssl_cipher)              \
  X(mysql_init, mysql_init)                                  \
  X(mysql_more_results, mysql_more_results)                  \
  X(mysql_next_result, mysql_next_result)                    \
  X(mysql_num_fields, mysql_num_fields)                      \
  X(mysql_num_rows, mysql_num_rows)                          \
  X(mysql_optionsv, mysql_optionsv)                          \
  X(mysql_ping, mysql_ping)                                  \
  X(mysql_real_connect, mysql_real_connect)                  \
  X(mysql_real_query, mysql_real_query)                      \
  X(mysql_ssl_set, mysql_ssl_set)                            \
  X(mysql_stmt_affected_rows, mysql_stmt_affected_rows)      \
  X(mysql_stmt_bind_param, mysql_stmt_bind_param)            \
  X(mysql_stmt_bind_result, mysql_stmt_bind_result)          \
  X(mysql_stmt_close, mysql_stmt_close)                      \
  X(mysql_stmt_errno, mysql_stmt_errno)                      \
  X(mysql_stmt_error, mysql_stmt_error)                      \
  X(mysql_stmt_execute, mysql_stmt_execute)                  \
  X(mysql_stmt_fetch, mysql_stmt_fetch)                      \
  X(mysql_stmt_fetch_column, mysql_stmt_fetch_column)        \
  X(mysql_stmt_init, mysql_stmt_init)                        \
  X(mysql_stmt_num_rows, mysql_stmt_num_rows)                \
  X(mysql_stmt_param_count, mysql_stmt_param_count)          \
  X(mysql_stmt_prepare, mysql_stmt_prepare)                  \
  X(mysql_stmt_result_metadata, mysql_stmt_result_metadata)  \
  X(mysql_stmt_store_result, mysql_stmt_store_result)        \
  X(mysql_store_result, mysql_store_result)                  \
  X(mysql_use_result, mysql_use_result)
// clang-format on

ZORVYN_LIBRARY_TABLE(LibMariadb, ZORVYN_LIBMARIADB_FUNCTIONS);

// Loads libmariadb on the first call (any thread); a connection fails with its error.
Result<const LibMariadb*> load_libmariadb();

// The loaded table: only where a connection or a statement exists, which needed load_libmariadb.
inline const LibMariadb& my() { return platform::loaded<LibMariadb>(); }

}  // namespace zorvyn::db
