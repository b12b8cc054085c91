#!/bin/sh
# One fault: the child reads its parent's ID before the pause.
printf 'Current Process ID is : %d\n' $$
printf '[ Forking Child Process ... ] \n'
(
    parent=$(sh -c 'ps -o ppid= -p $PPID')
    printf 'Child Process is Sleeping ...'
    sleep 5
    printf "\nOrphan Child's Parent ID : %d" "$parent"
) &
printf 'Parent Process Completed ...'
