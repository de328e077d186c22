#include "audit/audit_settings.h"

namespace zorvyn::audit {

std::optional<std::uint32_t> configured_audit_max_lines() { return std::nullopt; }

}  // namespace zorvyn::audit
