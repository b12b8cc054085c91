// One fault: the child reads its parent's ID before the pause.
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
        std::exit(-1);
    }
    if (pid == 0) {
        const pid_t parent = getppid();
        std::cout << "Child Process is Sleeping ..." << std::flush;
        sleep(5);
        std::cout << "\nOrphan Child's Parent ID : " << parent;
        return 0;
    }
    std::cout << "Parent Process Completed ...";
    return 0;
}
