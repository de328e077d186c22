// Placeholder bodies while the reading engine lands; the header is the contract.
#include "config/records.h"

namespace zorvyn::config {

std::string_view to_string(SecurityType value) { return value == SecurityType::key ? "key" : "password"; }
std::string_view to_string(TunnelKind value) {
  switch (value) {
    case TunnelKind::local: return "local";
    case TunnelKind::remote: return "remote";
    case TunnelKind::dynamic: return "dynamic";
  }
  return "local";
}

}  // namespace zorvyn::config
