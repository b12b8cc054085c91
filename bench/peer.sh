#!/bin/sh
# SPDX-License-Identifier: MIT
# What a user could write instead of orphan_demo, in a POSIX shell.
printf 'Current Process ID is : %d\n' "$$"
printf '[ Forking Child Process ... ] \n'
# A new shell, so that $$ is the child's own PID; field 4 of its stat is the
# parent it has at that moment.
sh -c 'printf "Child Process is Sleeping ..."
sleep 5
read -r _ _ _ ppid _ </proc/$$/stat
printf "\nOrphan Child'\''s Parent ID : %d" "$ppid"' &
printf 'Parent Process Completed ...'
