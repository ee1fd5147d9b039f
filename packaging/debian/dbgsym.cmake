# CPack post-build step for the -dbgsym packages: CPack 3.25 lists their files in md5sums by the
# staging folder's absolute paths, and gives them no documents. Each .ddeb is unpacked, its
# md5sums written again from its files, its documents folder made a link to its program
# package's (which it depends on, at the same version), as Debian's own -dbgsym packages have
# it, and packed again.
set(compression gzip)
if(CPACK_DEBIAN_COMPRESSION_TYPE MATCHES "^(gzip|xz|zstd|none)$")
  set(compression ${CPACK_DEBIAN_COMPRESSION_TYPE})
endif()
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.ddeb$")
    continue()
  endif()
  set(tree "${package}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb -R "${package}" "${tree}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dpkg-deb cannot unpack ${package}")
  endif()
  file(STRINGS "${tree}/DEBIAN/control" name REGEX "^Package: ")
  string(REGEX REPLACE "^Package: " "" name "${name}")
  string(REGEX REPLACE "-dbgsym$" "" program_package "${name}")
  file(MAKE_DIRECTORY "${tree}/usr/share/doc")
  file(CREATE_LINK "${program_package}" "${tree}/usr/share/doc/${name}" SYMBOLIC)

  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${tree}" "${tree}/usr/*")
  list(SORT files)
  set(sums "")
  foreach(file IN LISTS files)
    if(NOT IS_SYMLINK "${tree}/${file}")
      file(MD5 "${tree}/${file}" sum)
      string(APPEND sums "${sum}  ${file}\n")
    endif()
  endforeach()
  file(WRITE "${tree}/DEBIAN/md5sums" "${sums}")

  execute_process(COMMAND dpkg-deb --root-owner-group -Z${compression} -b "${tree}" "${package}"
                  OUTPUT_QUIET RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dpkg-deb cannot pack ${package}")
  endif()
  file(REMOVE_RECURSE "${tree}")
endforeach()
