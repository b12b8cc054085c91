# SPDX-License-Identifier: MIT
"""What a user could write instead of orphan_demo, in Python."""
import os
import sys
import time

print(f"Current Process ID is : {os.getpid()}")
print("[ Forking Child Process ... ] ", flush=True)
if os.fork() == 0:
    print("Child Process is Sleeping ...", end="", flush=True)
    time.sleep(5)
    print(f"\nOrphan Child's Parent ID : {os.getppid()}", end="")
else:
    print("Parent Process Completed ...", end="")
sys.stdout.flush()
