# The catalogue's databases, as one target: zorvane_catalog_libraries. SQLite everywhere
# (Debian's libsqlite3-dev on Linux; for Windows the static library .ci/mingw-sqlite builds
# from Debian's sqlite3 source package), and libpq for PostgreSQL on Linux.
#
# Debian's static libpq needs GSSAPI and LDAP, which Debian ships only as shared
# libraries, so a fully static link cannot hold it: the static builds (the preset
# release-static-no-postgresql, Windows) leave PostgreSQL out, and say so in --help and
# when asked for a server. The release preset and the Debian package link libpq.
if(WIN32 OR ZORVANE_STATIC)
  set(ZORVANE_POSTGRES_DEFAULT OFF)
else()
  set(ZORVANE_POSTGRES_DEFAULT ON)
endif()
option(ZORVANE_POSTGRES "Catalogues on a PostgreSQL server (libpq)" ${ZORVANE_POSTGRES_DEFAULT})
if(ZORVANE_POSTGRES AND (WIN32 OR ZORVANE_STATIC))
  message(FATAL_ERROR "ZORVANE_POSTGRES needs the shared libpq: it cannot be part of a static "
                      "or Windows build (configure with -DZORVANE_POSTGRES=OFF, or without "
                      "ZORVANE_STATIC).")
endif()

set(ZORVANE_MINGW_SQLITE "$ENV{ZORVANE_MINGW_SQLITE}" CACHE PATH
    "Prefix of the Windows SQLite library .ci/mingw-sqlite builds")
if(WIN32)
  if(NOT ZORVANE_MINGW_SQLITE)
    message(FATAL_ERROR "The Windows build needs ZORVANE_MINGW_SQLITE (or the environment "
                        "variable of that name) set to the prefix .ci/mingw-sqlite prints.")
  endif()
  list(APPEND CMAKE_FIND_ROOT_PATH ${ZORVANE_MINGW_SQLITE})
endif()

add_library(zorvane_catalog_libraries INTERFACE)
if(WIN32 OR ZORVANE_STATIC)
  set(sqlite_names libsqlite3.a)
else()
  set(sqlite_names sqlite3)
endif()
if(NOT "${ZORVANE_MINGW_SQLITE}" STREQUAL "${SQLITE_SEARCHED_IN}")
  unset(SQLITE_INCLUDE_DIR CACHE)
  unset(SQLITE_LIBRARY CACHE)
  set(SQLITE_SEARCHED_IN "${ZORVANE_MINGW_SQLITE}" CACHE INTERNAL "")
endif()
find_path(SQLITE_INCLUDE_DIR sqlite3.h REQUIRED)
find_library(SQLITE_LIBRARY NAMES ${sqlite_names} REQUIRED)
target_include_directories(zorvane_catalog_libraries SYSTEM INTERFACE ${SQLITE_INCLUDE_DIR})
target_link_libraries(zorvane_catalog_libraries INTERFACE ${SQLITE_LIBRARY})
if(ZORVANE_STATIC AND NOT WIN32)
  target_link_libraries(zorvane_catalog_libraries INTERFACE m ${CMAKE_DL_LIBS})
endif()

# libpq is loaded when a run names a server (src/catalog/libpq_library.h says why), so
# the build needs its header and the loader; the package depends on it by name.
if(ZORVANE_POSTGRES)
  find_path(PQ_INCLUDE_DIR libpq-fe.h PATH_SUFFIXES postgresql REQUIRED)
  target_include_directories(zorvane_catalog_libraries SYSTEM INTERFACE ${PQ_INCLUDE_DIR})
  target_link_libraries(zorvane_catalog_libraries INTERFACE ${CMAKE_DL_LIBS})
endif()
# The help text says whether --catalog reaches a server, and the tests expect what it says.
target_compile_definitions(zorvane_catalog_libraries INTERFACE
                           ZORVANE_POSTGRES=$<IF:$<BOOL:${ZORVANE_POSTGRES}>,1,0>)

# The schema is one SQL file, built into the tool as it stands.
file(READ ${PROJECT_SOURCE_DIR}/src/catalog/schema.sql ZORVANE_CATALOG_SCHEMA)
configure_file(${PROJECT_SOURCE_DIR}/src/catalog/schema_text.cpp.in
               ${CMAKE_BINARY_DIR}/catalog_schema.cpp @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/src/catalog/schema.sql)
