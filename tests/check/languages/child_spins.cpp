// One fault: the child loops through its pause instead of sleeping.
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
        std::cout << "Child Process is Sleeping ..." << std::flush;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < end) {
        }
        std::cout << "\nOrphan Child's Parent ID : " << getppid();
        return 0;
    }
    std::cout << "Parent Process Completed ...";
    return 0;
}
