# SPDX-License-Identifier: MIT
# A learner's version in sh, with no #! line. The child is a subshell in
# the background; its own /proc/self/stat, read by the shell itself, names
# its parent after the split's parent has ended.
printf 'Current Process ID is : %s\n' "$$"
printf '[ Forking Child Process ... ] \n'
{
    printf 'Child Process is Sleeping ...'
    sleep 5
    read -r _ _ _ parent _ </proc/self/stat
    printf "\nOrphan Child's Parent ID : %s" "$parent"
} &
printf 'Parent Process Completed ...'
