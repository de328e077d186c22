/*
 * Copies configuration records into the database client's own types by position, so the values
 * must stay in the order the target types expect.
 */
#include "db/config_adapter.h"

namespace zorvyn::db {

ConnectionInput connection_input_from(const config::ConfigDbConnection& r) {
  return ConnectionInput{r.id,   r.name,     r.driver, r.host,    r.port,
                         r.user, r.database, r.ssl,    r.vaultId, r.password};
}

DbClientSettingsValues settings_values_from(const config::DbClientSettings& s) {
  return DbClientSettingsValues{s.maxPoolSizePerConnection, s.defaultPageSize, s.queryTimeoutMs};
}

}  // namespace zorvyn::db
