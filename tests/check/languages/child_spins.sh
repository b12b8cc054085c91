#!/bin/sh
# One fault: the child loops through its pause instead of sleeping.
printf 'Current Process ID is : %d\n' $$
printf '[ Forking Child Process ... ] \n'
(
    printf 'Child Process is Sleeping ...'
    i=0
    while [ $i -lt 2000000 ]; do
        i=$((i + 1))
    done
    printf "\nOrphan Child's Parent ID : %d" "$(sh -c 'ps -o ppid= -p $PPID')"
) &
printf 'Parent Process Completed ...'
