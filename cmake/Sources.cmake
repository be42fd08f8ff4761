# The *.cpp files of a folder.
function(multisoap_sources out folder)
  file(GLOB found CONFIGURE_DEPENDS ${folder}/*.cpp)
  set(${out} ${found} PARENT_SCOPE)
endfunction()
