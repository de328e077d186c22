#pragma once
// Internal: the configured maximum line count, read from the configuration on every append.
#include <cstdint>
#include <optional>

namespace zorvyn::audit {

// `auditSettings.maxAuditLogLines` of the configuration on disk; nullopt when the configuration
// cannot be loaded or has no `auditSettings`.
std::optional<std::uint32_t> configured_audit_max_lines();

}  // namespace zorvyn::audit
