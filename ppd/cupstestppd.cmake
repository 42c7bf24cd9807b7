# Runs cupstestppd on one PPD (ctest script).
#   CUPSTESTPPD the cupstestppd program
#   PPD        the PPD to check
#   FILTER     the built rastertonorvik, if this build has one
#   ROOT       a scratch directory used as cupstestppd's root
#   SERVERBIN  the CUPS server directory the filter is installed under
# cupstestppd requires cupsFilter2's program under SERVERBIN/filter; a copy of the
# built filter there checks that the PPD names the program this project builds.
if(FILTER AND EXISTS "${FILTER}")
  file(MAKE_DIRECTORY "${ROOT}${SERVERBIN}/filter")
  file(COPY_FILE "${FILTER}" "${ROOT}${SERVERBIN}/filter/rastertonorvik")
  set(filter_check -R "${ROOT}")
else()
  message("rastertonorvik is not built: the filter program named by the PPD is not checked")
  set(filter_check -I filters)
endif()
# -W none: every finding counts as an error.
execute_process(COMMAND "${CUPSTESTPPD}" -W none ${filter_check} -v "${PPD}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cupstestppd exited with ${rc}")
endif()
