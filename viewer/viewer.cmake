# The page in viewer/ of the build: index.html, its stylesheet, and its script
# with the core inside it, compiled to WebAssembly by emscripten in a build of
# its own (viewer-core/) from these same sources, against a zlib built for it
# (viewer-deps/).
find_program(ZDKMERGE_EMCMAKE emcmake)
if(NOT ZDKMERGE_EMCMAKE)
  message(FATAL_ERROR "ZDKMERGE_VIEWER needs emscripten (Debian: emscripten, node-acorn)")
endif()
include(ExternalProject)

# emscripten's optimizer runs on the machine's node and needs Debian's acorn
# (node-acorn), which a node other than Debian's finds only through NODE_PATH.
set(viewer_env ${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs)
set(viewer_deps ${PROJECT_BINARY_DIR}/viewer-deps)
set(viewer_zlib ${viewer_deps}/zlib/lib/libz.a)
add_custom_command(OUTPUT ${viewer_zlib}
                   COMMAND ${viewer_env} bash ${PROJECT_SOURCE_DIR}/viewer/wasm_zlib.sh ${viewer_deps}/zlib
                   DEPENDS ${PROJECT_SOURCE_DIR}/viewer/wasm_zlib.sh
                   COMMENT "Building zlib for WebAssembly from Debian's source package")
add_custom_target(viewer_zlib DEPENDS ${viewer_zlib})

# The JSON headers alone, in a folder of their own for the WebAssembly build.
find_path(viewer_json_include nlohmann/json.hpp REQUIRED)
file(MAKE_DIRECTORY ${viewer_deps}/json)
file(CREATE_LINK ${viewer_json_include}/nlohmann ${viewer_deps}/json/nlohmann SYMBOLIC)

set(viewer_core ${PROJECT_BINARY_DIR}/viewer-core/viewer/zdkview_core.js)
ExternalProject_Add(viewer_core
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${PROJECT_BINARY_DIR}/viewer-core
  CONFIGURE_COMMAND ${viewer_env} ${ZDKMERGE_EMCMAKE} ${CMAKE_COMMAND} -S <SOURCE_DIR> -B <BINARY_DIR>
                    -G ${CMAKE_GENERATOR} -DCMAKE_BUILD_TYPE=Release -DZDKMERGE_TESTS=OFF
                    -DZDKMERGE_WERROR=${ZDKMERGE_WERROR}
                    "-DCMAKE_CXX_FLAGS=-fexceptions -msimd128 -mbulk-memory -include ${PROJECT_SOURCE_DIR}/viewer/libcxx_ranges.h"
                    "-DCMAKE_EXE_LINKER_FLAGS=-fexceptions -msimd128 -mbulk-memory"
                    -DZLIB_INCLUDE_DIR=${viewer_deps}/zlib/include -DZLIB_LIBRARY=${viewer_zlib}
                    -Dnlohmann_json_DIR=${PROJECT_SOURCE_DIR}/viewer/cmake
                    -DZDKVIEW_JSON_INCLUDE=${viewer_deps}/json
                    -DZDKVIEW_JSON_VERSION=${nlohmann_json_VERSION}
  BUILD_COMMAND ${viewer_env} ${CMAKE_COMMAND} --build <BINARY_DIR> --target zdkview_core
  INSTALL_COMMAND ""
  # Its own build knows what changed in the sources.
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${viewer_core}
  DEPENDS viewer_zlib)

set(viewer_folder ${PROJECT_BINARY_DIR}/viewer)
set(viewer_sources index.html bench.html zdkview.css zdkview.js)
list(TRANSFORM viewer_sources PREPEND ${PROJECT_SOURCE_DIR}/viewer/ OUTPUT_VARIABLE viewer_inputs)
list(TRANSFORM viewer_sources PREPEND ${viewer_folder}/ OUTPUT_VARIABLE viewer_outputs)
add_custom_command(OUTPUT ${viewer_outputs}
                   COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR}/viewer -DCORE=${viewer_core}
                           -DFOLDER=${viewer_folder} -P ${PROJECT_SOURCE_DIR}/viewer/assemble.cmake
                   DEPENDS ${viewer_inputs} ${viewer_core} ${PROJECT_SOURCE_DIR}/viewer/assemble.cmake
                   COMMENT "Assembling the page in viewer/")
add_custom_target(viewer ALL DEPENDS ${viewer_outputs})
add_dependencies(viewer viewer_core)

# The browser test: the page against the programs of this build, and the
# benchmark page against the same decoding built for this machine.
if(ZDKMERGE_TESTS)
  add_executable(zdkview_decode_bench viewer/decode_bench.cc viewer/decode_bench_main.cc)
  target_link_libraries(zdkview_decode_bench PRIVATE zdk_packer)
  # The tools that read this build's commands (clang-tidy) take this
  # target's for the page's core beside it, which takes the version header.
  target_link_libraries(zdkview_decode_bench PRIVATE zdk_version)
  find_program(ZDKMERGE_NODE node REQUIRED)
  add_test(NAME viewer_browser
           COMMAND ${ZDKMERGE_NODE} ${PROJECT_SOURCE_DIR}/tests/browser/viewer_test.mjs ${viewer_folder}
                   ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR})
  set_tests_properties(viewer_browser PROPERTIES TIMEOUT 600)
endif()
