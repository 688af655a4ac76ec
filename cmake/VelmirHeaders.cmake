# Each library of the product publishes the headers in its own source list, and only those.
#
# There is no include root shared by every target: velmir_headers(<target>) gives the target an
# include folder of its own in the build tree, holding a link to each header of its source list
# under the header's path from the source root ("link/frame.h"). A target therefore sees its own
# headers and those of the libraries it links (PUBLIC ones passed on, PRIVATE ones not), so an
# include against the order of the layers fails to compile instead of waiting for a review.
# Folders inside one library (the rooms of gang/) are kept in order by scripts/check_layers.sh.
function(velmir_headers target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_target_property(type ${target} TYPE)
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  # A header taken off the list must stop being reachable.
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root})
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.h$")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE OUTPUT_VARIABLE path)
    cmake_path(RELATIVE_PATH path BASE_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE relative)
    cmake_path(GET relative PARENT_PATH folder)
    file(MAKE_DIRECTORY ${root}/${folder})
    file(CREATE_LINK ${path} ${root}/${relative} SYMBOLIC)
  endforeach()
  if(type STREQUAL "EXECUTABLE")
    target_include_directories(${target} PRIVATE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()

# Tests, benchmarks and fuzzers may look at any part of the product (they link what they use).
function(velmir_sees_everything target)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()
