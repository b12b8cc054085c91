#!/bin/sh
# One fault: the parent waits for its child.
printf 'Current Process ID is : %d\n' $$
printf '[ Forking Child Process ... ] \n'
(
    printf 'Child Process is Sleeping ...'
    sleep 5
    printf "\nOrphan Child's Parent ID : %d" "$(sh -c 'ps -o ppid= -p $PPID')"
) &
wait
printf 'Parent Process Completed ...'
