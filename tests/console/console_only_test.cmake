# The console-only check run on each plant alone: every plant must fail it,
# naming an output symbol, and clean.cpp must pass.
#
#   cmake -DNM=<nm> -DCHECK=<console_only.cmake> -DOBJECTS=<;-separated> -P console_only_test.cmake
set(failures "")
set(plants 0)
foreach(object ${OBJECTS})
    get_filename_component(name ${object} NAME)
    execute_process(COMMAND ${CMAKE_COMMAND} -DNM=${NM} -DFILES=${object} -P ${CHECK}
                    OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
    if(name MATCHES "^clean")
        if(NOT status EQUAL 0)
            list(APPEND failures "${name} was refused:\n${output}")
        endif()
    else()
        math(EXPR plants "${plants} + 1")
        if(status EQUAL 0 OR NOT output MATCHES "Output outside console/")
            list(APPEND failures "${name} passed the check")
        endif()
    endif()
endforeach()
if(plants LESS 10)
    list(APPEND failures "only ${plants} plants were checked")
endif()
if(failures)
    string(JOIN "\n" text ${failures})
    message(FATAL_ERROR "${text}")
endif()
message(STATUS "${plants} plants refused, clean.cpp passed")
