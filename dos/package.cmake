# Makes QUILLO.ZIP in the layout of a FreeDOS package, every name 8.3 and every text CR LF:
#   APPINFO/QUILLO.LSM, BIN/QUILLO.EXE, DOC/QUILLO/README.TXT, DOC/QUILLO/LICENSE.TXT
# cmake -DSOURCE=dir -DPROGRAM=exe -DLSM=template -DVERSION=v -DZIP=zip -DOUT=dir -P package.cmake
set(stage ${OUT}/package)
file(REMOVE_RECURSE ${stage})
file(REMOVE ${OUT}/QUILLO.ZIP)
file(MAKE_DIRECTORY ${stage}/APPINFO ${stage}/BIN ${stage}/DOC/QUILLO)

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
configure_file(${LSM} ${OUT}/QUILLO.LSM @ONLY)
dos_text(${OUT}/QUILLO.LSM ${stage}/APPINFO/QUILLO.LSM)
file(COPY_FILE ${PROGRAM} ${stage}/BIN/QUILLO.EXE)
dos_text(${SOURCE}/README.md ${stage}/DOC/QUILLO/README.TXT)
dos_text(${SOURCE}/LICENSE ${stage}/DOC/QUILLO/LICENSE.TXT)

execute_process(COMMAND ${ZIP} -q -9 -r -k ${OUT}/QUILLO.ZIP APPINFO BIN DOC
                WORKING_DIRECTORY ${stage} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "zip failed")
endif()
