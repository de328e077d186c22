/*
 * Looks up the audit log's line limit; a failed load gives nullopt, which clamp_max_lines turns
 * into 5000.
 */
#include "audit/audit_settings.h"

#include "config/config_file.h"

namespace zorvyn::audit {

std::optional<std::uint32_t> configured_audit_max_lines() {
  auto config = config::load_config();
  if (!config || !config->auditSettings) return std::nullopt;
  return config->auditSettings->maxAuditLogLines;
}

}  // namespace zorvyn::audit
