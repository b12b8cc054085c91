// SPDX-License-Identifier: MIT
// A right version in C++ with '\n' and no flush: std::cout, synchronised
// with stdio, buffers as printf does.
#include <unistd.h>

#include <cstdlib>
#include <iostream>

int main()
{
    std::cout << "Current Process ID is : " << getpid() << '\n';
    std::cout << "[ Forking Child Process ... ] \n";
    const pid_t pid = fork();
    if (pid < 0) {
        std::exit(-1);
    }
    if (pid == 0) {
        std::cout << "Child Process is Sleeping ...";
        sleep(5);
        std::cout << "\nOrphan Child's Parent ID : " << getppid();
        return 0;
    }
    std::cout << "Parent Process Completed ...";
    return 0;
}
