# nlohmann-json for the WebAssembly build: the host's headers, through a
# folder that holds them alone (ZDKVIEW_JSON_INCLUDE), so that none of the
# host's C library headers comes in beside them.
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
                        INTERFACE_INCLUDE_DIRECTORIES ${ZDKVIEW_JSON_INCLUDE})
endif()
