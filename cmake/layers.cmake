# The layers' one-way rule, checked at link time: each layer is linked whole
# with only the layers below it, so that a call into a layer above is an
# undefined symbol and fails the build. The leaf is linked without the
# process end as well, so that nothing in it can end a request; the layers
# above it end requests through http, and get the process end beside them.
# The build that includes this file checks its own platform side and
# edition: the POSIX build the POSIX side and the English edition, the
# Windows build the Windows side and the Chinese edition.
set(layers fennorleaf fennorservices fennortables fennorjobs)
set(below "")
set(end "")
foreach(layer IN LISTS layers)
  add_executable(layer-check-${layer} ${CMAKE_CURRENT_LIST_DIR}/layer-check.cpp)
  target_link_libraries(layer-check-${layer} PRIVATE
    "$<LINK_LIBRARY:WHOLE_ARCHIVE,${layer}>" ${below} ${end})
  list(PREPEND below ${layer})
  set(end fennorexit)
endforeach()
