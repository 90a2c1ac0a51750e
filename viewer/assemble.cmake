# Puts the page together in FOLDER: the page and its stylesheet as they are,
# and the script with the core (CORE, emscripten's output) in place of its
# marker, where the script hands it to the worker.
#   cmake -DSOURCE=viewer -DCORE=zdkview_core.js -DFOLDER=build/viewer -P assemble.cmake
cmake_minimum_required(VERSION 3.20)
file(MAKE_DIRECTORY ${FOLDER})
foreach(name index.html bench.html zdkview.css)
  configure_file(${SOURCE}/${name} ${FOLDER}/${name} COPYONLY)
endforeach()
file(READ ${SOURCE}/zdkview.js script)
file(READ ${CORE} core)
string(FIND "${script}" "/* @CORE@ */" marker)
if(marker EQUAL -1)
  message(FATAL_ERROR "${SOURCE}/zdkview.js has no /* @CORE@ */ for the core")
endif()
string(REPLACE "/* @CORE@ */" "${core}" script "${script}")
# Beside, then renamed: never half a script in the folder.
file(WRITE ${FOLDER}/zdkview.js.new "${script}")
file(RENAME ${FOLDER}/zdkview.js.new ${FOLDER}/zdkview.js)
