# Run by CPack in its staging tree before it builds the Debian packages, one
# folder a component: ships the manual pages and the changelog compressed the
# way Debian does (gzip -9, no name or time stamp), and the license as each
# package's copyright file.
file(GLOB pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/usr/share/man/man*/*.[1-9]")
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER "${component}" upper)
  set(doc "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${component}/usr/share/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME}")
  file(COPY "${CPACK_ZDKMERGE_CHANGELOG}" "${CPACK_ZDKMERGE_COPYRIGHT}" DESTINATION "${doc}")
  file(REMOVE "${doc}/LICENSE")
  list(APPEND pages "${doc}/changelog")
endforeach()
foreach(file IN LISTS pages)
  execute_process(COMMAND gzip -9n "${file}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot compress ${file}")
  endif()
endforeach()
