#!/usr/bin/env python3
# One fault: the child loops through its pause instead of sleeping.
import os, sys, time
print("Current Process ID is : %d" % os.getpid())
print("[ Forking Child Process ... ] ")
sys.stdout.flush()
try:
    pid = os.fork()
except OSError:
    sys.exit(255)
if pid == 0:
    print("Child Process is Sleeping ...", end="", flush=True)
    end = time.time() + 5
    while time.time() < end:
        pass
    print("\nOrphan Child's Parent ID : %d" % os.getppid(), end="")
    sys.exit(0)
print("Parent Process Completed ...", end="")
