#!/usr/bin/env python3
# One fault: where the split fails it tries again, for ever.
import os, sys, time
print("Current Process ID is : %d" % os.getpid())
print("[ Forking Child Process ... ] ")
sys.stdout.flush()
while True:
    try:
        pid = os.fork()
        break
    except OSError:
        time.sleep(1)
if pid == 0:
    print("Child Process is Sleeping ...", end="", flush=True)
    time.sleep(5)
    print("\nOrphan Child's Parent ID : %d" % os.getppid(), end="")
    sys.exit(0)
print("Parent Process Completed ...", end="")
