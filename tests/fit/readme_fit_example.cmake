# Fails when the vintrel-fit example's output in README.md is not what the program writes
# for the example's command today.
execute_process(
  COMMAND ${FIT} ${SOURCE}/examples/planets.csv --inputs semi_major_axis_au
          --ops add,sub,mul,div,sqrt --seed 1 --max-length 12 --steps 50000 --islands 1 --quiet
  OUTPUT_VARIABLE output RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the README's vintrel-fit example exits with ${status}")
endif()
file(READ ${SOURCE}/README.md readme)
set(marker "Standard output (progress goes to standard error, updated in place on a terminal):\n\n```\n")
string(FIND "${readme}" "${marker}" start)
if(start EQUAL -1)
  message(FATAL_ERROR "README.md has no vintrel-fit output block")
endif()
string(LENGTH "${marker}" skip)
math(EXPR start "${start} + ${skip}")
string(SUBSTRING "${readme}" ${start} -1 rest)
string(FIND "${rest}" "```" end)
string(SUBSTRING "${rest}" 0 ${end} block)
if(NOT block STREQUAL output)
  message(FATAL_ERROR "README.md's vintrel-fit output differs from the program's:\n${output}")
endif()
