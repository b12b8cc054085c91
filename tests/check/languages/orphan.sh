#!/bin/sh
# Right but for what a shell cannot do: end with 255 where the split fails.
printf 'Current Process ID is : %d\n' $$
printf '[ Forking Child Process ... ] \n'
(
    printf 'Child Process is Sleeping ...'
    sleep 5
    printf "\nOrphan Child's Parent ID : %d" "$(sh -c 'ps -o ppid= -p $PPID')"
) &
printf 'Parent Process Completed ...'
