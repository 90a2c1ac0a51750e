# Run by CPack in its staging tree before it builds the Debian package: ships
# the manual pages and the changelog compressed the way Debian does (gzip -9,
# no name or time stamp), and the license as the package's copyright file.
set(doc "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/share/doc/zdkmerge")
file(GLOB_RECURSE pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/man*/*.[1-9]")
file(COPY "${CPACK_ZDKMERGE_CHANGELOG}" DESTINATION "${doc}")
foreach(file IN LISTS pages ITEMS "${doc}/changelog")
  execute_process(COMMAND gzip -9n "${file}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot compress ${file}")
  endif()
endforeach()
file(REMOVE "${doc}/LICENSE")
file(COPY "${CPACK_ZDKMERGE_COPYRIGHT}" DESTINATION "${doc}")
