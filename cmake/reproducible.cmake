# The same commit builds the same bytes in any folder at any time: the linker
# writes no time into the PE header, and no object names the folders it was
# built from. SOURCE_DATE_EPOCH, when set (scripts/release.sh sets it from
# the commit), stands in for the build time of __DATE__ and __TIME__.
if(WIN32)
    add_link_options(-Wl,--no-insert-timestamp)
    add_compile_options(
        "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.>"
        "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_BINARY_DIR}=build>")
endif()
