# Every library the project links, found once here so components only name targets.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)
find_package(SQLite3 REQUIRED)

pkg_check_modules(YAML REQUIRED IMPORTED_TARGET yaml-0.1)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(TOMLPP REQUIRED IMPORTED_TARGET tomlplusplus)
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
pkg_check_modules(LIBPQ REQUIRED IMPORTED_TARGET libpq)
pkg_check_modules(MARIADB REQUIRED IMPORTED_TARGET libmariadb)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)

# Loaded when first used, not linked (platform/shared_library.h): the program takes only their headers.
foreach(lib CURL LIBPQ MARIADB)
  string(TOLOWER "${lib}" name)
  add_library(zorvyn_${name}_headers INTERFACE)
  target_include_directories(zorvyn_${name}_headers SYSTEM INTERFACE ${${lib}_INCLUDE_DIRS})
  target_compile_options(zorvyn_${name}_headers INTERFACE ${${lib}_CFLAGS_OTHER})
endforeach()

# Standalone Asio is header-only.
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(zorvyn_asio INTERFACE)
target_include_directories(zorvyn_asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
target_compile_definitions(zorvyn_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(zorvyn_asio INTERFACE Threads::Threads)

# libssh2 1.11, built from source into .deps/ by scripts/install-deps.
set(ZORVYN_LIBSSH2_ROOT "${PROJECT_SOURCE_DIR}/.deps/libssh2")
if(NOT EXISTS "${ZORVYN_LIBSSH2_ROOT}/lib/libssh2.a")
  message(FATAL_ERROR "libssh2 1.11 is missing from .deps/: run scripts/install-deps")
endif()
add_library(zorvyn_libssh2 STATIC IMPORTED GLOBAL)
set_target_properties(zorvyn_libssh2 PROPERTIES
  IMPORTED_LOCATION "${ZORVYN_LIBSSH2_ROOT}/lib/libssh2.a"
  INTERFACE_INCLUDE_DIRECTORIES "${ZORVYN_LIBSSH2_ROOT}/include"
  INTERFACE_LINK_LIBRARIES "OpenSSL::SSL;OpenSSL::Crypto;ZLIB::ZLIB")

if(ZORVYN_TESTS)
  find_package(GTest REQUIRED)
endif()
if(ZORVYN_BENCH)
  find_package(benchmark REQUIRED)
endif()
