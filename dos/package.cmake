# Makes QUILLO.ZIP in the layout of a FreeDOS package, every name 8.3 and every text CR LF:
#   APPINFO/QUILLO.LSM, BIN/QUILLO.EXE, DOC/QUILLO/README.TXT, DOC/QUILLO/LICENSE.TXT,
#   SOURCE/QUILLO/SOURCES.ZIP (the source tree, whose long names only a zip of its own keeps)
# cmake -DSOURCE=dir -DPROGRAM=exe -DLSM=template -DVERSION=v -DZIP=zip -DOUT=dir
#       -DSITE=text -P package.cmake
set(stage ${OUT}/package)
file(REMOVE_RECURSE ${stage})
file(REMOVE ${OUT}/QUILLO.ZIP)
file(MAKE_DIRECTORY ${stage}/APPINFO ${stage}/BIN ${stage}/DOC/QUILLO ${stage}/SOURCE/QUILLO)

# Lines end in CR LF on DOS.
function(dos_text from to)
  file(READ ${from} text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${to} "${text}")
endfunction()

# The date of entry honours SOURCE_DATE_EPOCH, for a package that can be made again alike.
string(TIMESTAMP QUILLO_ENTERED_DATE "%Y-%m-%d" UTC)
set(PROJECT_VERSION ${VERSION})
set(QUILLO_PRIMARY_SITE ${SITE})
configure_file(${LSM} ${OUT}/QUILLO.LSM @ONLY)
dos_text(${OUT}/QUILLO.LSM ${stage}/APPINFO/QUILLO.LSM)
file(COPY_FILE ${PROGRAM} ${stage}/BIN/QUILLO.EXE)
dos_text(${SOURCE}/dos/README.TXT ${stage}/DOC/QUILLO/README.TXT)
dos_text(${SOURCE}/LICENSE ${stage}/DOC/QUILLO/LICENSE.TXT)

# The sources as they stand: the project's own files and folders, never a build in the tree.
set(sources CMakeLists.txt CMakePresets.json LICENSE README.md .clang-format)
foreach(folder .ci bench cmake docs dos driver examples fuzz man platform records replace select
        tests)
  file(GLOB_RECURSE found RELATIVE ${SOURCE} ${SOURCE}/${folder}/*)
  list(APPEND sources ${found})
endforeach()
list(FILTER sources EXCLUDE REGEX "(^|/)__pycache__/")
execute_process(COMMAND ${ZIP} -q -9 ${stage}/SOURCE/QUILLO/SOURCES.ZIP ${sources}
                WORKING_DIRECTORY ${SOURCE} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "zip of the sources failed")
endif()

execute_process(COMMAND ${ZIP} -q -9 -r -k ${OUT}/QUILLO.ZIP APPINFO BIN DOC SOURCE
                WORKING_DIRECTORY ${stage} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "zip failed")
endif()
