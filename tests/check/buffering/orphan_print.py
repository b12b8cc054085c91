#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# A right version in Python with plain print and no flush: on a pipe or a
# file the child inherits what print buffered before the split.
import os
import sys
import time

print("Current Process ID is :", os.getpid())
print("[ Forking Child Process ... ] ")
try:
    child = os.fork()
except OSError:
    sys.exit(255)
if child == 0:
    print("Child Process is Sleeping ...", end="")
    time.sleep(5)
    print("\nOrphan Child's Parent ID :", os.getppid(), end="")
else:
    print("Parent Process Completed ...", end="")
