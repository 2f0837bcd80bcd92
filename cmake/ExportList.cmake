# cmake -DNM=<nm> -DOUT=<file> -DMODULES=<a.so|b.so> -P ExportList.cmake
# Writes a linker dynamic list naming every symbol the modules refer to or define: the program
# exports those it defines, so that the modules bind to its code and share its copies of inline
# and template objects, and exports nothing else.
set(names "")
string(REPLACE "|" ";" modules "${MODULES}")
foreach(module IN LISTS modules)
  execute_process(COMMAND "${NM}" -D --format=posix "${module}"
                  OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${NM} could not list the symbols of ${module}")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ @]+)(@[^ ]*)? ")
      list(APPEND names "${CMAKE_MATCH_1}")
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES names)
list(SORT names)
set(text "{\n")
foreach(name IN LISTS names)
  string(APPEND text "  ${name};\n")
endforeach()
string(APPEND text "};\n")
file(WRITE "${OUT}.new" "${text}")
file(RENAME "${OUT}.new" "${OUT}")
