# Puts a target's own folder on its include path, by that folder's name and with nothing beside
# it (a link in the build tree), so that a target reaches another's headers only by linking it.
function(parlandrix_headers target scope)
  get_filename_component(name "${CMAKE_CURRENT_SOURCE_DIR}" NAME)
  set(root "${CMAKE_BINARY_DIR}/include/${target}")
  file(MAKE_DIRECTORY "${root}")
  file(REMOVE "${root}/${name}")
  file(CREATE_LINK "${CMAKE_CURRENT_SOURCE_DIR}" "${root}/${name}" SYMBOLIC COPY_ON_ERROR)
  target_include_directories(${target} ${scope} "${root}")
endfunction()
