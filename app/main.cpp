// Entry point. The process ends while miner, longpoll and stratum threads may still be
// running, so it leaves without running static destructors or exit handlers (the CUDA
// runtime's among them) under their feet: the output streams are flushed and the process
// ends at once.
#include <unistd.h>

#include <cstdio>

#include "app/startup.h"

int main(int argc, char** argv)
{
    const int status = tollard_main(argc, argv);
    fflush(stdout);
    fflush(stderr);
    _exit(status);
}
