// The process's start: the system's argument vector goes to the entry operation, whose result
// is the exit status, or the break that the process passes on to the system.
#include "driver/driver.h"

int main(int argc, char** argv) {
    static quillo::Run run;
    static quillo::Workspace space;
    platform::start_run();
    quillo::RunEnd end = quillo::run_program(run, space, argc, argv);
    platform::end_as_asked();
    if (end.by_break) platform::end_by_break(end.status);
    return end.status;
}
