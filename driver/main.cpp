// The process's start: the system's argument vector goes to the entry operation, whose result
// is the exit status.
#include "driver/driver.h"

int main(int argc, char** argv) {
    static quillo::Run run;
    platform::start_run();
    return quillo::run_program(run, argc, argv);
}
