#!/usr/bin/bash
# One fault: message 3 is written with message 4, after the pause (allowed, and noted).
printf 'Current Process ID is : %d\n' $$
printf '[ Forking Child Process ... ] \n'
(
    sleep 5
    printf "Child Process is Sleeping ...\nOrphan Child's Parent ID : %d" "$(sh -c 'ps -o ppid= -p $PPID')"
) &
printf 'Parent Process Completed ...'
