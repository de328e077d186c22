#pragma once
// The configuration records as the database client reads them.
#include "config/records.h"
#include "db/options.h"
#include "db/settings.h"

namespace zorvyn::db {

ConnectionInput connection_input_from(const config::ConfigDbConnection& record);
DbClientSettingsValues settings_values_from(const config::DbClientSettings& settings);

}  // namespace zorvyn::db
