#!/usr/bin/env python3
# One fault: message 4 ends with a line end.
import os, sys, time
print("Current Process ID is : %d" % os.getpid())
print("[ Forking Child Process ... ] ")
sys.stdout.flush()
if os.fork() == 0:
    print("Child Process is Sleeping ...", end="", flush=True)
    time.sleep(5)
    print("\nOrphan Child's Parent ID : %d" % os.getppid())
    sys.exit(0)
print("Parent Process Completed ...", end="")
