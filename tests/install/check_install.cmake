# Installs BINARY_DIR into DESTDIR and compares the installed files with the list below.
file(REMOVE_RECURSE ${DESTDIR})
execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${DESTDIR} ${CMAKE_COMMAND} --install ${BINARY_DIR}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}):\n${out}")
endif()

set(expected
  ${SBINDIR}/lhdrvd
  ${SBINDIR}/lhdrvctl
  lib/systemd/system/lhdrv.service
  lib/sysusers.d/lhdrv.conf
  ${LIBDIR}/libLHLib.so
  ${LIBDIR}/libBFLib.so
  ${LIBDIR}/libJXLib.so
  ${INCLUDEDIR}/lanterhold/LHLib.h
  ${INCLUDEDIR}/lanterhold/BFLib.h
  ${INCLUDEDIR}/lanterhold/JXLib.h
)
if(GUI)
  list(APPEND expected ${BINDIR}/lthd ${BINDIR}/vexo2 ${BINDIR}/nubi2)
  foreach(page IN LISTS HELP_PAGES)
    list(APPEND expected ${DATADIR}/lanterhold/help/${page})
  endforeach()
endif()

set(root ${DESTDIR}${PREFIX})
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${root} ${root}/*)
list(SORT expected)
list(SORT installed)
set(missing ${expected})
list(REMOVE_ITEM missing ${installed})
set(extra ${installed})
list(REMOVE_ITEM extra ${expected})
if(missing OR extra)
  list(JOIN missing "\n  " m)
  list(JOIN extra "\n  " e)
  message(FATAL_ERROR "installed files differ.\nMissing:\n  ${m}\nNot expected:\n  ${e}")
endif()

# The unit starts the installed service; installed programs find the installed libraries.
file(READ ${root}/lib/systemd/system/lhdrv.service unit)
if(NOT unit MATCHES "ExecStart=${PREFIX}/${SBINDIR}/lhdrvd ")
  message(FATAL_ERROR "lhdrv.service does not start ${PREFIX}/${SBINDIR}/lhdrvd:\n${unit}")
endif()
if(GUI)
  execute_process(COMMAND readelf -d ${root}/${BINDIR}/lthd OUTPUT_VARIABLE dynamic)
  if(NOT dynamic MATCHES "RUNPATH[^\n]*\\$ORIGIN/\\.\\./${LIBDIR}")
    message(FATAL_ERROR "installed lthd has no run path to ${LIBDIR}:\n${dynamic}")
  endif()
endif()
message(STATUS "${DESTDIR}: ${installed}")
