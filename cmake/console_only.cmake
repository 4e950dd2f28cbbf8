# Fails when an archive or object file calls the C or C++ library's output
# to standard output or standard error, or names those streams: outside
# console/ a program prints only through print_message, which shows every
# name escaped. The symbols are the calls the compiled code makes, so a
# printf the compiler turned into puts or fwrite, a fortified __printf_chk,
# a stream taken as stdout or std::cout, on Linux or MinGW, is caught as
# well as a plain printf; comments and strings are not.
#
#   cmake -DNM=<nm> -DFILES=<archive or objects, ;-separated> -P console_only.cmake
#
# Each offending symbol is named as "FILE[MEMBER]: SYMBOL".
if(NOT NM OR NOT FILES)
    message(FATAL_ERROR "console_only.cmake needs NM and FILES")
endif()

# Leading underscores (32-bit MinGW), and __imp_ for a DLL's import.
set(forbidden
    "^_*(_imp_+)?("
    "v?d?printf|v?fprintf|__v?f?printf_chk|__v?dprintf_chk|__mingw_v?f?printf|"
    "puts|fputs|fputc|putc|putchar|fwrite|perror|_IO_putc|__overflow|"
    "(puts|fputs|fputc|putc|putchar|fwrite)_unlocked|"
    "stdout|stderr|_IO_2_1_stdout_|_IO_2_1_stderr_|__iob_func|__acrt_iob_func|_iob|"
    "_ZSt4cout|_ZSt4cerr|_ZSt4clog|_ZSt5wcout|_ZSt5wcerr"
    ")$")
string(JOIN "" forbidden ${forbidden})

set(found "")
foreach(file ${FILES})
    execute_process(COMMAND ${NM} -P -u ${file}
                    OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${NM} cannot list ${file}: ${errors}")
    endif()
    string(REPLACE "\n" ";" lines "${listing}")
    set(member "${file}")
    foreach(line ${lines})
        if(line MATCHES "^(.*\\[.*\\]):$")
            set(member "${CMAKE_MATCH_1}")
        elseif(line MATCHES "^([^ ]+) [Uw]")
            set(symbol "${CMAKE_MATCH_1}")
            if(symbol MATCHES "${forbidden}")
                list(APPEND found "${member}: ${symbol}")
            endif()
        endif()
    endforeach()
endforeach()

if(found)
    string(JOIN "\n  " text ${found})
    message(FATAL_ERROR "Output outside console/ (print through print_message instead):\n  ${text}")
endif()
