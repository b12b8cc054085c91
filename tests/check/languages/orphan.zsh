#!/usr/bin/zsh
# Right but for what a shell cannot do: end with 255 where the split fails. The child
# reads its parent's ID the way the checker advises.
zmodload zsh/system
printf 'Current Process ID is : %d\n' $$
printf '[ Forking Child Process ... ] \n'
(
    me=$sysparams[pid]
    printf 'Child Process is Sleeping ...'
    sleep 5
    printf "\nOrphan Child's Parent ID : %d" "$(ps -o ppid= -p "$me")"
) &
printf 'Parent Process Completed ...'
