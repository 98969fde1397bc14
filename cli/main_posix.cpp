/*
 * Vendrel_c's entry on POSIX systems: the arguments already are byte
 * strings, and they live until the process ends, so the job can point
 * straight into them.
 */
#include <stdlib.h>
#include <string.h>

#include "options.h"

int main(int argc, char** argv)
{
    CommandLineSettings settings;
    StartSettings(&settings);
    for (int i = 1; i < argc; i++) {
        ArgumentUse use;
        int32_t code = ParseArgument(&settings, argv[i], (uint32_t)strlen(argv[i]) + 1, &use);
        if (code != ArgumentAccepted)
            exit(code);
    }
    uint32_t refused = CheckFilterParameters(&settings);
    if (refused)
        exit((int)refused);
    exit((int)ExitCodeFor(RunRoutingJob(&settings.job)));
}
