// One fault: the child ends with _exit, its texts unflushed.
#include <unistd.h>

#include <iostream>

int main()
{
    std::cout << "Current Process ID is : " << getpid() << "\n[ Forking Child Process ... ] \n" << std::flush;
    if (fork() == 0) {
        std::cout << "Child Process is Sleeping ...";
        sleep(5);
        std::cout << "\nOrphan Child's Parent ID : " << getppid();
        _exit(0);
    }
    std::cout << "Parent Process Completed ...";
    return 0;
}
