# The archive library and the compression libraries it reads through, as one target:
# zorvane_libarchive. Linux takes Debian's libarchive-dev; the Windows build takes the static
# libraries .ci/mingw-deps builds from Debian's sources, in the prefix ZORVANE_MINGW_DEPS
# names (the toolchain file searches it).
#
# A static link names each library after those that use it, and only what reading needs:
# not libxml2 (xar only; it brings ICU's 30 MB of data in), not libacl (disk ACLs). So the
# tool enables formats one by one: archive_read_support_format_all() pulls xar in, and the
# static release link then fails for want of libxml2.
set(ZORVANE_MINGW_DEPS "" CACHE PATH "Prefix of the Windows libraries .ci/mingw-deps builds")

add_library(zorvane_libarchive INTERFACE)
if(WIN32)
  if(NOT ZORVANE_MINGW_DEPS)
    message(FATAL_ERROR "The Windows build needs ZORVANE_MINGW_DEPS (or the environment "
                        "variable of that name) set to the prefix .ci/mingw-deps prints.")
  endif()
  # zlib is Debian's libz-mingw-w64-dev. The library's digests use advapi32, which MinGW
  # links by default.
  set(libarchive_chain archive lzma zstd lz4 bz2 z)
elseif(ZORVANE_STATIC)
  # nettle does the zip decryption the Windows build has not.
  set(libarchive_chain archive nettle lzma zstd lz4 bz2 z)
else()
  # The shared library brings its own dependencies; gzip, xz and zstd streams are also
  # decoded by their own libraries directly.
  set(libarchive_chain archive lzma zstd z)
endif()

# A new prefix (new sources, a new script) must not leave the old one's paths in the cache.
if(NOT "${ZORVANE_MINGW_DEPS}" STREQUAL "${LIBARCHIVE_SEARCHED_IN}")
  unset(LIBARCHIVE_INCLUDE_DIR CACHE)
  foreach(name IN LISTS libarchive_chain)
    unset(LIBARCHIVE_${name}_LIBRARY CACHE)
  endforeach()
  set(LIBARCHIVE_SEARCHED_IN "${ZORVANE_MINGW_DEPS}" CACHE INTERNAL "")
endif()
find_path(LIBARCHIVE_INCLUDE_DIR archive.h REQUIRED)
set(libarchive_libraries "")
foreach(name IN LISTS libarchive_chain)
  if(WIN32 OR ZORVANE_STATIC)
    set(file_names lib${name}.a)
  else()
    set(file_names ${name})
  endif()
  find_library(LIBARCHIVE_${name}_LIBRARY NAMES ${file_names} REQUIRED)
  list(APPEND libarchive_libraries ${LIBARCHIVE_${name}_LIBRARY})
endforeach()

target_include_directories(zorvane_libarchive SYSTEM INTERFACE ${LIBARCHIVE_INCLUDE_DIR})
target_link_libraries(zorvane_libarchive INTERFACE ${libarchive_libraries})
if(WIN32 OR ZORVANE_STATIC)
  # Without them archive.h and lzma.h declare their functions as imported from a DLL.
  target_compile_definitions(zorvane_libarchive INTERFACE LIBARCHIVE_STATIC LZMA_API_STATIC)
endif()
