# The Debian packages, split as a distribution splits a library and its
# programs: each install() component is a package of its own.
#   programs    zdkmerge     the three programs, their pages, completion, examples
#   libzdk      libzdk0      the shared library, libzdk.so.0
#   libzdk-dev  libzdk-dev   the header, libzdk.a, libzdk.so, zdk.pc, the CMake package, zdk(3)
#   python      python3-zdk  the Python module zdk
# Included by CMakeLists.txt for every host but Windows.
set(ZDKMERGE_MAINTAINER "zdkmerge developers <maintainers@zdkmerge.invalid>"
    CACHE STRING "Maintainer named in the Debian packages")
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL programs libzdk libzdk-dev python)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT ${ZDKMERGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# Each package's name, section and description, whose first line is its
# summary: no summary of the project's goes before them.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME zdkmerge)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION otherosfs)
string(CONCAT CPACK_DEBIAN_PROGRAMS_DESCRIPTION
       "merge, inspect and clean up RSY track-record disk images\n"
       "zdkmerge joins disk images that each hold some of a disk's track records\n"
       "into one image. It checks every source, copies every track record in order,\n"
       "expands packed records into plain ones, tallies the tracks of each disk side\n"
       "and writes the final header.\n"
       "zdkinfo inspects and verifies images, maps the tracks of each side and tells\n"
       "what zdkmerge would make of several images together.\n"
       "zdkpick makes one clean image from several reads of a disk: of every track\n"
       "an undamaged copy, the last read or the first, the tracks and side chosen,\n"
       "in read, track or side order.")

string(CONCAT ZDKMERGE_LIBRARY_TEXT
       "libzdk reads and checks RSY track-record disk images, decodes their packed\n"
       "records, writes images whole or not at all, and does what zdkinfo, zdkpick\n"
       "and zdkmerge do, through a small C interface.\n")
set(CPACK_DEBIAN_LIBZDK_PACKAGE_NAME libzdk0)
set(CPACK_DEBIAN_LIBZDK_PACKAGE_SECTION libs)
string(CONCAT CPACK_DEBIAN_LIBZDK_DESCRIPTION
       "library for RSY track-record disk images\n" ${ZDKMERGE_LIBRARY_TEXT}
       "This package holds the shared library.")
# The shared library's symbols, each with the version that brought it
# (doc/debian/symbols, checked against the library by the install test), its
# shlibs line, and dpkg's trigger that runs ldconfig. CPack would add a
# postinst and a postrm that call ldconfig themselves, as old packages did,
# unless the package brings its own: naming scripts that do not exist keeps
# them out, since CPack passes on only the files that are there.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_LIBZDK_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/doc/debian/symbols ${PROJECT_SOURCE_DIR}/doc/debian/triggers
    ${PROJECT_BINARY_DIR}/no-maintainer-scripts/postinst
    ${PROJECT_BINARY_DIR}/no-maintainer-scripts/postrm)
set(CPACK_DEBIAN_LIBZDK_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_LIBZDK-DEV_PACKAGE_NAME libzdk-dev)
set(CPACK_DEBIAN_LIBZDK-DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_LIBZDK-DEV_PACKAGE_DEPENDS "libzdk0 (= ${PROJECT_VERSION})")
string(CONCAT CPACK_DEBIAN_LIBZDK-DEV_DESCRIPTION
       "library for RSY track-record disk images (development files)\n" ${ZDKMERGE_LIBRARY_TEXT}
       "This package holds the header <zdk/zdk.h>, the static library, the files\n"
       "for pkg-config and CMake's find_package, and the zdk(3) manual page.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-zdk)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3, libzdk0 (>= ${PROJECT_VERSION})")
# Byte-compiled when installed and cleaned before removal, by python3's own
# py3compile and py3clean (python3-minimal), as Debian's Python packages are.
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/doc/debian/python3-zdk/postinst
    ${PROJECT_SOURCE_DIR}/doc/debian/python3-zdk/prerm)
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_STRICT_PERMISSION ON)
string(CONCAT CPACK_DEBIAN_PYTHON_DESCRIPTION
       "Python module for RSY track-record disk images\n" ${ZDKMERGE_LIBRARY_TEXT}
       "This package holds the Python module zdk, which calls the library through\n"
       "ctypes.")

# Debian ships manual pages and the changelog compressed, and the license as
# a copyright file in each package; the install tree keeps them as they are.
configure_file(doc/debian/changelog.in changelog @ONLY)
set(CPACK_ZDKMERGE_CHANGELOG ${PROJECT_BINARY_DIR}/changelog)
set(CPACK_ZDKMERGE_COPYRIGHT ${PROJECT_SOURCE_DIR}/doc/debian/copyright)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/doc/debian/prepare_package.cmake)
set(CPACK_ZDKMERGE_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/doc/debian/package_date.cmake)
