# A library may use only the folders below it. Static libraries resolve a
# reference upwards silently when the program links the upper folder too,
# so each library is linked whole into a program of its own together with
# the libraries below it and nothing else: any reference to a folder above
# is an undefined symbol there, and the build fails.
set(KNITPACK_LAYER_MAIN ${PROJECT_BINARY_DIR}/generated/layer_check_main.cpp)
file(WRITE ${KNITPACK_LAYER_MAIN} "int main() { return 0; }\n")

function(knitpack_layer_check library)
    add_executable(${library}_layer_check ${KNITPACK_LAYER_MAIN})
    target_link_libraries(${library}_layer_check PRIVATE
        -Wl,--whole-archive $<TARGET_FILE:${library}> -Wl,--no-whole-archive ${ARGN})
    add_dependencies(${library}_layer_check ${library})
endfunction()
