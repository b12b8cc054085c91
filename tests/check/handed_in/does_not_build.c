/* SPDX-License-Identifier: MIT */
/* A learner's version that does not build: a name never declared. */
#include <stdio.h>

int main(void)
{
    printf("Current Process ID is : %d\n", own_pid);
    return 0;
}
