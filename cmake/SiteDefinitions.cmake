# Embeds the built-in site definitions (data/sites/*.yaml) into the program as
# a generated source, in the order the search tabs show them. The loader
# checks them as it checks a user's; tests/search loads every one.
set(VELLOX_SITE_DEFINITIONS site1 site2 site3 site4 site5 site6 pro web)
set(_sites_dir "${PROJECT_SOURCE_DIR}/data/sites")

# A definition file left out of the list would silently never load.
file(GLOB _site_files RELATIVE "${_sites_dir}" "${_sites_dir}/*.yaml")
foreach(_file IN LISTS _site_files)
  string(REGEX REPLACE "\\.yaml$" "" _id "${_file}")
  if(NOT _id IN_LIST VELLOX_SITE_DEFINITIONS)
    message(FATAL_ERROR "data/sites/${_file} is not in VELLOX_SITE_DEFINITIONS (cmake/SiteDefinitions.cmake)")
  endif()
endforeach()

set(VELLOX_SITE_DEFINITION_FILES "")
set(VELLOX_SITE_DEFINITION_ENTRIES "")
foreach(_name IN LISTS VELLOX_SITE_DEFINITIONS)
  set(_path "${_sites_dir}/${_name}.yaml")
  if(NOT EXISTS "${_path}")
    message(FATAL_ERROR "no such site definition: ${_path}")
  endif()
  list(APPEND VELLOX_SITE_DEFINITION_FILES "${_path}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_path}")
  # The bytes as a C array: no quoting of any character can go wrong.
  file(READ "${_path}" _hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," _bytes "${_hex}")
  string(APPEND VELLOX_SITE_DEFINITION_ENTRIES
         "constexpr char k_${_name}[] = {${_bytes} '\\0'};\n")
endforeach()
set(VELLOX_SITE_DEFINITION_TABLE "")
foreach(_name IN LISTS VELLOX_SITE_DEFINITIONS)
  string(APPEND VELLOX_SITE_DEFINITION_TABLE
         "    {\"${_name}.yaml\", std::string_view(k_${_name}, sizeof k_${_name} - 1)},\n")
endforeach()
configure_file("${CMAKE_CURRENT_LIST_DIR}/site_definitions_builtin.cc.in"
               "${CMAKE_CURRENT_BINARY_DIR}/generated/site_definitions_builtin.cc" @ONLY)
