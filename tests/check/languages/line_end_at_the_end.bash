#!/usr/bin/bash
# One fault: message 4 ends with a line end.
printf 'Current Process ID is : %d\n' $$
printf '[ Forking Child Process ... ] \n'
(
    printf 'Child Process is Sleeping ...'
    sleep 5
    printf "\nOrphan Child's Parent ID : %d\n" "$(sh -c 'ps -o ppid= -p $PPID')"
) &
printf 'Parent Process Completed ...'
