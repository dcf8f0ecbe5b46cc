# One object library per subsystem folder.  A layer compiles with the include
# paths of itself and of the layers it names, and nothing else, so a source
# that reaches upwards fails to build.
set(VESK_LAYERS "")
set(VESK_LAYER_INCLUDE_DIRS "")

function(vesk_add_layer name)
  set(dir ${CMAKE_CURRENT_SOURCE_DIR}/${name})
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  if(NOT sources)
    # An empty layer still needs an object so that the folder exists in the
    # build; it keeps the layer list uniform.
    set(sources ${CMAKE_CURRENT_SOURCE_DIR}/cmake/empty_layer.cpp)
  endif()
  add_library(vesk_${name} OBJECT ${sources})
  target_include_directories(vesk_${name} PRIVATE ${dir})
  foreach(dep IN LISTS ARGN)
    target_include_directories(vesk_${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${dep})
  endforeach()
  target_compile_definitions(vesk_${name} PRIVATE VESK_BUILDING_LIBRARY)
  set(VESK_LAYERS ${VESK_LAYERS} ${name} PARENT_SCOPE)
  set(VESK_LAYER_INCLUDE_DIRS ${VESK_LAYER_INCLUDE_DIRS} ${dir} PARENT_SCOPE)
endfunction()

# Public headers are the vesk_*.h files at the top of each folder (and the
# MD5 reference header).  They are installed flat under include/vesk/, and
# mirrored the same way in the build tree so that tests and examples include
# them exactly as users do: #include <vesk/vesk.h>.
function(vesk_collect_public_headers)
  set(headers "")
  foreach(layer IN LISTS VESK_LAYERS)
    file(GLOB h CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${layer}/vesk*.h
                                  ${CMAKE_CURRENT_SOURCE_DIR}/${layer}/md5.h)
    list(APPEND headers ${h})
  endforeach()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/include)
  file(REMOVE_RECURSE ${out}/vesk)
  foreach(h IN LISTS headers)
    get_filename_component(n ${h} NAME)
    configure_file(${h} ${out}/vesk/${n} COPYONLY)
  endforeach()
  set(VESK_PUBLIC_HEADERS ${headers} PARENT_SCOPE)
  set(VESK_BUILD_INCLUDE_DIR ${out} PARENT_SCOPE)
endfunction()
