# The layers' one-way rule, checked at link time: each layer is linked whole
# with only the layers below it (and the process end), so that a call into a
# layer above is an undefined symbol and fails the build.
set(layers fennorleaf fennorservices fennorjobs)
set(below "")
foreach(layer IN LISTS layers)
  add_executable(layer-check-${layer} ${CMAKE_CURRENT_LIST_DIR}/layer-check.cpp)
  target_link_libraries(layer-check-${layer} PRIVATE
    "$<LINK_LIBRARY:WHOLE_ARCHIVE,${layer}>" ${below} fennorexit)
  list(PREPEND below ${layer})
endforeach()
