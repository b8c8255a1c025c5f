# Adds every folder below the current one that has a CMakeLists.txt of its own, in name order,
# so that a new area needs no line in its parent.
function(parlandrix_add_areas)
  file(GLOB areas LIST_DIRECTORIES true "${CMAKE_CURRENT_SOURCE_DIR}/*")
  foreach(area ${areas})
    if(IS_DIRECTORY "${area}" AND EXISTS "${area}/CMakeLists.txt")
      add_subdirectory("${area}")
    endif()
  endforeach()
endfunction()
