# The program's own logic, the core (driver/, replace/, select/), as paths in the source folder:
# the host builds make it the library quillo_core, the MS-DOS build links it into QUILLO.EXE.
# driver/main.cpp, the process's start, is each program's own.
set(quillo_core_sources
  driver/run.cpp driver/report.cpp driver/help.cpp
  replace/pairs.cpp replace/matcher.cpp replace/engine.cpp replace/rewrite.cpp replace/output_name.cpp
  replace/diff.cpp
  select/pattern.cpp select/expand.cpp select/walk.cpp)
