#!/usr/bin/zsh
# One fault: the child loops through its pause instead of sleeping.
printf 'Current Process ID is : %d\n' $$
printf '[ Forking Child Process ... ] \n'
(
    printf 'Child Process is Sleeping ...'
    end=$((SECONDS + 5))
    while [ "$SECONDS" -lt "$end" ]; do
        :
    done
    printf "\nOrphan Child's Parent ID : %d" "$(sh -c 'ps -o ppid= -p $PPID')"
) &
printf 'Parent Process Completed ...'
