// One fault: where the split fails it ends with status 1.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>

int main()
{
    std::cout << "Current Process ID is : " << getpid() << "\n[ Forking Child Process ... ] \n";
    std::cout << std::flush;
    pid_t pid = fork();
    if (pid < 0) {
        std::cerr << "fork failed\n";
        return 1;
    }
    if (pid == 0) {
        std::cout << "Child Process is Sleeping ..." << std::flush;
        sleep(5);
        std::cout << "\nOrphan Child's Parent ID : " << getppid();
        return 0;
    }
    std::cout << "Parent Process Completed ...";
    return 0;
}
