#!/bin/sh
# One fault: the child writes messages 1 and 2 again.
printf 'Current Process ID is : %d\n' $$
printf '[ Forking Child Process ... ] \n'
(
    printf 'Child Process is Sleeping ...'
    printf 'Current Process ID is : %d\n' $$
    printf '[ Forking Child Process ... ] \n'
    sleep 5
    printf "\nOrphan Child's Parent ID : %d" "$(sh -c 'ps -o ppid= -p $PPID')"
) &
printf 'Parent Process Completed ...'
