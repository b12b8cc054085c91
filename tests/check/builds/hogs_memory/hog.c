/* A build step that takes 1.5 GiB, 64 MiB at a time, each page touched. */
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(void)
{
    for (int i = 0; i < 24; ++i) {
        char* block = malloc(64UL << 20);
        if (block == NULL) {
            return 1;
        }
        memset(block, 1, 64UL << 20);
    }
    sleep(30);
    return 0;
}
