// SPDX-License-Identifier: MIT
// The least a program can do and still leave an orphan: split, let the child
// sleep, return. Built with the same flags as orphan_demo, it is the floor
// that the benchmark measures orphan_demo against.
#include <unistd.h>

int main()
{
    if (fork() == 0) {
        sleep(5);
    }
    return 0;
}
