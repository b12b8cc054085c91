#!/usr/bin/env python3
# One fault: where the split fails, os.fork()'s OSError is left uncaught, which ends it with status 1.
import os, sys, time
print("Current Process ID is : %d" % os.getpid())
print("[ Forking Child Process ... ] ")
sys.stdout.flush()
pid = os.fork()
if pid == 0:
    print("Child Process is Sleeping ...", end="", flush=True)
    time.sleep(5)
    print("\nOrphan Child's Parent ID : %d" % os.getppid(), end="")
    sys.exit(0)
print("Parent Process Completed ...", end="")
