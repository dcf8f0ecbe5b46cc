# One object library per subsystem folder.  A layer compiles with its own
# folder (its public headers, its private detail/ headers and its internal/
# interface) and, for each layer it names below it, only that layer's
# interface root: a folder of the build tree holding links to the layer's
# public headers and to its internal/ headers, never to its detail/ ones.
# So a source that reaches upwards, or into another layer's detail/, fails
# to compile.
set(VESK_LAYERS "")
set(VESK_LAYER_INCLUDE_DIRS "")

# The interface root of a layer: build/layers/<name>/ with its public
# headers and internal/ headers, linked to the sources.
function(vesk_layer_interface name out)
  set(dir ${CMAKE_CURRENT_SOURCE_DIR}/${name})
  set(root ${CMAKE_CURRENT_BINARY_DIR}/layers/${name})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root})
  file(GLOB public CONFIGURE_DEPENDS ${dir}/vesk*.h ${dir}/md5.h)
  file(GLOB internal CONFIGURE_DEPENDS ${dir}/internal/*.h)
  foreach(h IN LISTS public)
    get_filename_component(n ${h} NAME)
    file(CREATE_LINK ${h} ${root}/${n} SYMBOLIC)
  endforeach()
  if(internal)
    file(MAKE_DIRECTORY ${root}/internal)
    foreach(h IN LISTS internal)
      get_filename_component(n ${h} NAME)
      file(CREATE_LINK ${h} ${root}/internal/${n} SYMBOLIC)
    endforeach()
  endif()
  set(${out} ${root} PARENT_SCOPE)
endfunction()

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
    target_include_directories(vesk_${name} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/layers/${dep})
  endforeach()
  target_compile_definitions(vesk_${name} PRIVATE VESK_BUILDING_LIBRARY)
  vesk_layer_interface(${name} root)
  set(VESK_LAYERS ${VESK_LAYERS} ${name} PARENT_SCOPE)
  set(VESK_LAYER_INCLUDE_DIRS ${VESK_LAYER_INCLUDE_DIRS} ${root} PARENT_SCOPE)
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
