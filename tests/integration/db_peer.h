#pragma once
// The address and login of a database test peer from its ZORVYN_TEST_<KIND>_* variables. A missing
// variable fails the calling test (never skips it).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "db/options.h"

struct DbPeerVars {
  std::string host, user, password;
  std::uint16_t port = 0;

  // A connection to this peer as the page would send it.
  zorvyn::db::ConnectionInput input(std::string id, std::string name, std::string driver,
                                    std::optional<std::string> database = std::nullopt) const {
    zorvyn::db::ConnectionInput c;
    c.id = std::move(id);
    c.name = std::move(name);
    c.driver = std::move(driver);
    c.host = host;
    c.port = port;
    c.user = user;
    c.password = password;
    c.database = std::move(database);
    return c;
  }
};

inline std::optional<DbPeerVars> db_peer_vars(const std::string& kind, const char* start_script) {
  auto var = [&](const char* field) { return std::getenv(("ZORVYN_TEST_" + kind + "_" + field).c_str()); };
  const char* h = var("HOST");
  const char* p = var("PORT");
  const char* u = var("USER");
  const char* w = var("PASSWORD");
  if (!h || !p || !u || !w) {
    ADD_FAILURE() << "ZORVYN_TEST_" << kind << "_* not set: start tests/peers/" << start_script
                  << " (scripts/test does)";
    return std::nullopt;
  }
  return DbPeerVars{h, u, w, static_cast<std::uint16_t>(std::atoi(p))};
}
