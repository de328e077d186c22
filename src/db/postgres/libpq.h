#pragma once
// libpq, mapped when the first PostgreSQL connection is opened.
#include <libpq-fe.h>

#include "platform/shared_library.h"

namespace zorvyn::db {

// clang-format off
#define ZORVYN_LIBPQ_FUNCTIONS(X)                \
  X(PQcancel, PQcancel)                          \
  X(PQclear, PQclear)                            \
  X(PQcmdTuples, PQcmdTuples)                    \
  X(PQconnectPoll, PQconnectPoll)                \
  X(PQconnectdb, PQconnectdb)                    \
  X(PQconnectStartParams, PQconnectStartParams)  \
  X(PQerrorMessage, PQerrorMessage)              \
  X(PQexec, PQexec)                              \
  X(PQexecParams, PQexecParams)                  \
  X(PQexecPrepared, PQexecPrepared)              \
  X(PQfinish, PQfinish)                          \
  X(PQfmod, PQfmod)                              \
  X(PQfname, PQfname)                            \
  X(PQfreeCancel, PQfreeCancel)                  \
  X(PQfreemem, PQfreemem)                        \
  X(PQftype, PQftype)                            \
  X(PQgetCancel, PQgetCancel)                    \
  X(PQgetCopyData, PQgetCopyData)                \
  X(PQgetResult, PQgetResult)                    \
  X(PQgetisnull, PQgetisnull)                    \
  X(PQgetlength, PQgetlength)                    \
  X(PQgetvalue, PQgetvalue)                      \
  X(PQnfields, PQnfields)                        \
  X(PQntuples, PQntuples)                        \
  X(PQprepare, PQprepare)                        \
  X(PQputCopyEnd, PQputCopyEnd)                  \
  X(PQresultErrorField, PQresultErrorField)      \
  X(PQresultStatus, PQresultStatus)              \
  X(PQsendQuery, PQsendQuery)                    \
  X(PQsetErrorVerbosity, PQsetErrorVerbosity)    \
  X(PQsetNoticeProcessor, PQsetNoticeProcessor)  \
  X(PQsetSingleRowMode, PQsetSingleRowMode)      \
  X(PQsocket, PQsocket)                          \
  X(PQstatus, PQstatus)                          \
  X(PQtransactionStatus, PQtransactionStatus)
// clang-format on

ZORVYN_LIBRARY_TABLE(LibPq, ZORVYN_LIBPQ_FUNCTIONS);

// Loads libpq on the first call (any thread); a connection fails with its error.
Result<const LibPq*> load_libpq();

// The loaded table: only where a connection or a result exists, which needed load_libpq.
inline const LibPq& pq() { return platform::loaded<LibPq>(); }

}  // namespace zorvyn::db
