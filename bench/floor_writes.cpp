// SPDX-License-Identifier: MIT
// The least any implementation of orphan_demo can cost: the same output in
// the same four writes, made with write(2) and no stdio, around the same
// split and the same sleep. Built with the same flags as orphan_demo, it is
// the floor that its output is measured against.
#include <unistd.h>

#include <cstddef>
#include <string_view>

namespace {

// One write's worth of text, built without stdio. Plain arrays: the checked
// std::array of a hardened build would load libstdc++, which no floor may.
class Line {
public:
    Line& operator<<(std::string_view text)
    {
        for (const char c : text) {
            buf_[size_++] = c;
        }
        return *this;
    }

    // In decimal, as %d writes it.
    Line& operator<<(pid_t n)
    {
        char digits[16];  // NOLINT(modernize-avoid-c-arrays)
        std::size_t count = 0;
        long v = n;
        if (v < 0) {
            buf_[size_++] = '-';
            v = -v;
        }
        do {
            digits[count++] = static_cast<char>('0' + (v % 10));
            v /= 10;
        } while (v != 0);
        while (count > 0) {
            buf_[size_++] = digits[--count];
        }
        return *this;
    }

    // Unexamined, as orphan_demo leaves its writes.
    void write() const { [[maybe_unused]] const ssize_t written = ::write(1, buf_, size_); }

private:
    char buf_[96]{};  // NOLINT(modernize-avoid-c-arrays)
    std::size_t size_ = 0;
};

}  // namespace

int main()
{
    (Line() << "Current Process ID is : " << getpid() << "\n[ Forking Child Process ... ] \n").write();
    const pid_t pid = fork();
    if (pid < 0) {
        return 255;
    }
    if (pid == 0) {
        (Line() << "Child Process is Sleeping ...").write();
        sleep(5);
        (Line() << "\nOrphan Child's Parent ID : " << getppid()).write();
        return 0;
    }
    (Line() << "Parent Process Completed ...").write();
    return 0;
}
