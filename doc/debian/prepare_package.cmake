# Run by CPack in its staging tree before it builds the Debian packages, one
# folder a component: ships the manual pages and the changelog compressed the
# way Debian does (gzip -9, no name or time stamp), and the license as each
# package's copyright file.
# The programs' package holds the page, as the README says: a build that did
# not make it makes no such package.
set(viewer "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/programs/usr/share/zdkmerge/viewer/index.html")
list(FIND CPACK_COMPONENTS_ALL programs programs_packaged)
if(programs_packaged GREATER -1 AND NOT EXISTS "${viewer}")
  message(FATAL_ERROR
          "The page was not built, which the zdkmerge package holds in /usr/share/zdkmerge/viewer/: "
          "configure the build with -DZDKMERGE_VIEWER=ON (or -DZDKMERGE_VIEWER_FOLDER=FOLDER), "
          "or make the library's packages alone: cpack -D CPACK_COMPONENTS_ALL='libzdk;libzdk-dev;python'")
endif()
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
