# The platform-free code built for this machine, with its tests under the
# address and undefined-behaviour sanitizers, the transcript replay and the
# fuzz targets.

# Code pages other than the decoder's own are the platform's to convert.
target_sources(quorvel_engine PRIVATE mail/code_pages_native.cpp)

option(QUORVEL_SANITIZE "Build with AddressSanitizer and UBSan" ON)
option(QUORVEL_FUZZ "Build the libFuzzer targets (clang)" OFF)

set(QUORVEL_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
foreach(layer ${QUORVEL_LAYERS})
    if(QUORVEL_SANITIZE)
        target_compile_options(${layer} PUBLIC ${QUORVEL_SANITIZER_FLAGS})
        target_link_options(${layer} PUBLIC ${QUORVEL_SANITIZER_FLAGS})
    endif()
    if(QUORVEL_FUZZ)
        target_compile_options(${layer} PUBLIC -fsanitize=fuzzer-no-link)
    endif()
endforeach()

if(BUILD_TESTING)
    add_subdirectory(tests/native)
    # The test scripts' own rules.
    add_test(NAME Scripts.RetriedTests COMMAND python3 ${PROJECT_SOURCE_DIR}/tests/scripts/retried_tests_test.py)
    add_test(NAME Scripts.Manifest COMMAND python3 ${PROJECT_SOURCE_DIR}/tests/scripts/manifest_test.py)
    add_test(NAME Scripts.Layers COMMAND python3 ${PROJECT_SOURCE_DIR}/tests/scripts/layers_test.py)
endif()
