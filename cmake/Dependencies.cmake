# Every third-party dependency is found here and wrapped in one target of ours.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

find_package(OpenSSL 3 REQUIRED)
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(dep_asio INTERFACE)
target_include_directories(dep_asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
target_compile_definitions(dep_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(dep_asio INTERFACE Threads::Threads OpenSSL::SSL OpenSSL::Crypto)

# libcurl is loaded at run time on first use (see src/server/http.cpp); only its headers are needed here.
find_package(CURL REQUIRED)
add_library(dep_curl_headers INTERFACE)
target_include_directories(dep_curl_headers SYSTEM INTERFACE ${CURL_INCLUDE_DIRS})
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt CONFIG REQUIRED)
find_package(CLI11 2 CONFIG REQUIRED)

# The options file is read and written by our own line-preserving INI code (src/config/inifile.*):
# SimpleIni dropped trailing comments and rewrote blank lines when saving.

find_path(TSL_INCLUDE_DIR tsl/ordered_map.h REQUIRED)
find_path(UTF8CPP_INCLUDE_DIR utf8.h PATH_SUFFIXES utf8cpp REQUIRED)
add_library(dep_headers INTERFACE)
target_include_directories(dep_headers SYSTEM INTERFACE ${TSL_INCLUDE_DIR} ${UTF8CPP_INCLUDE_DIR})

pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
# Unicode case folding and display widths (src/support/unicode.*).
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
pkg_check_modules(LUA REQUIRED IMPORTED_TARGET lua5.4-c++)

if(ORVANE_USE_GNU_READLINE)
  pkg_check_modules(LINEEDIT REQUIRED IMPORTED_TARGET readline)
  set(ORVANE_LINEEDIT_DEFINE ORVANE_GNU_READLINE)
else()
  pkg_check_modules(LINEEDIT REQUIRED IMPORTED_TARGET libedit)
  set(ORVANE_LINEEDIT_DEFINE ORVANE_LIBEDIT)
endif()
