// SPDX-License-Identifier: MIT
#include "sshd.hpp"

#include "command.hpp"
#include "process.hpp"
#include "system_calls.hpp"
#include "wait.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace harness {
namespace {

// A port on 127.0.0.1 that nothing listens on now; another process may
// take it before sshd binds it, which start_on_free_port() notices.
int free_port()
{
    const Fd sock(check(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0), "socket"));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    check(::bind(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), "bind");  // NOLINT
    socklen_t size = sizeof addr;
    check(::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&addr), &size), "getsockname");  // NOLINT
    return ntohs(addr.sin_port);
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void make_key(const std::string& path)
{
    Finished made;
    try {
        made = run_command({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "orphan_demo tests", "-f", path},
                           environment(), std::chrono::seconds(30));
    } catch (const PlatformForbids&) {
        throw PlatformForbids("ssh-keygen is not installed (Debian package openssh-client)");
    }
    if (made.status != 0) {
        throw std::runtime_error("harness: ssh-keygen " + describe_status(made.status) + ": " + made.err);
    }
}

constexpr const char* kSshd = "/usr/sbin/sshd";

// In the new process, last before exec: sshd ends with the test process. As
// root, sshd insists on an empty folder for its unprivileged child, so it
// runs in a mount namespace of its own, where /run is a tmpfs holding it,
// and the machine's /run is left as it is; as anyone else it needs none, and
// serves that user alone.
void set_up_sshd(int failure_fd)
{
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM, 0, 0, 0) != 0) {
        fail_in_child(failure_fd, "prctl(PR_SET_PDEATHSIG)");
    }
    if (::geteuid() != 0) {
        return;
    }
    if (::unshare(CLONE_NEWNS) != 0) {
        refused_in_child(failure_fd, "unshare(CLONE_NEWNS)");
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        refused_in_child(failure_fd, "mount(/, MS_PRIVATE)");
    }
    if (::mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) {
        refused_in_child(failure_fd, "mount(tmpfs, /run)");
    }
    if (::mkdir("/run/sshd", 0755) != 0) {
        fail_in_child(failure_fd, "mkdir(/run/sshd)");
    }
}

}  // namespace

PrivateSshd::PrivateSshd(const std::string& parent)
{
    std::filesystem::create_directories(parent);
    dir_ = make_temporary_folder("sshd", parent);
    try {
        make_key(dir_ + "/host_key");
        make_key(dir_ + "/user_key");
        std::filesystem::copy_file(dir_ + "/user_key.pub", dir_ + "/authorized_keys");
        for (int attempt = 0; !start_on_free_port(); ++attempt) {
            if (attempt == 4) {
                throw std::runtime_error("harness: sshd found no free port in five tries; it logged:\n" + log());
            }
        }
    } catch (...) {
        stop();
        throw;
    }
}

PrivateSshd::~PrivateSshd()
{
    stop();
}

bool PrivateSshd::start_on_free_port()
{
    const int port = free_port();
    const std::string config = dir_ + "/sshd_config";
    // No PAM: the tests' user logs in with its key alone, and no session
    // manager of the machine's takes the session. The build tree's folders
    // may be group-writable, which StrictModes would refuse.
    std::ofstream(config) << "ListenAddress 127.0.0.1\n"
                          << "Port " << port << "\n"
                          << "HostKey " << dir_ << "/host_key\n"
                          << "PidFile " << dir_ << "/sshd.pid\n"
                          << "AuthorizedKeysFile " << dir_ << "/authorized_keys\n"
                          << "UsePAM no\nStrictModes no\nPrintMotd no\nPrintLastLog no\n";
    std::ofstream(dir_ + "/known_hosts") << "[127.0.0.1]:" << port << " " << read_file(dir_ + "/host_key.pub");
    std::ofstream(dir_ + "/ssh_config") << "Host " << kHost << "\n"
                                        << "  HostName 127.0.0.1\n  Port " << port << "\n"
                                        << "  User " << user_name() << "\n"
                                        << "  IdentityFile " << dir_ << "/user_key\n  IdentitiesOnly yes\n"
                                        << "  UserKnownHostsFile " << dir_ << "/known_hosts\n"
                                        << "  StrictHostKeyChecking yes\n  BatchMode yes\n  LogLevel ERROR\n";
    const std::string log_path = dir_ + "/sshd.log";
    std::filesystem::remove(log_path);
    if (::access(kSshd, X_OK) != 0) {
        throw PlatformForbids("sshd is not installed (Debian package openssh-server)");
    }
    const Fd log_fd(check(::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644), "open(sshd.log)"));
    Spawn sshd;
    sshd.argv = {kSshd, "-D", "-e", "-f", config};
    sshd.stdout_fd = log_fd.get();
    sshd.stderr_fd = log_fd.get();
    sshd.before_exec = set_up_sshd;
    try {
        pid_ = spawn(sshd);
    } catch (const PlatformForbids& forbidden) {
        throw PlatformForbids(std::string("sshd cannot be given a mount namespace of its own here: ") +
                              forbidden.what());
    }
    const std::string listening = "Server listening on 127.0.0.1 port " + std::to_string(port) + ".";
    int status = 0;
    const auto listens_or_ended = [&] {
        if (log().find(listening) != std::string::npos) {
            return true;
        }
        const auto ended = reap(pid_, false, Clock::now());
        status = ended ? ended->status : 0;
        return ended.has_value();
    };
    if (!wait_until(listens_or_ended, std::chrono::seconds(10), std::chrono::milliseconds(10))) {
        throw std::runtime_error("harness: sshd never listened; it logged:\n" + log());
    }
    if (log().find(listening) != std::string::npos) {
        return true;
    }
    // It ended, and has been reaped.
    pid_ = 0;
    if (log().find("Address already in use") != std::string::npos) {
        return false;
    }
    throw std::runtime_error("harness: sshd " + describe_status(status) + "; it logged:\n" + log());
}

std::vector<std::string> PrivateSshd::ssh(const std::vector<std::string>& options,
                                          const std::vector<std::string>& command) const
{
    std::vector<std::string> argv = {"ssh", "-F", dir_ + "/ssh_config"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.emplace_back(kHost);
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
}

std::string PrivateSshd::log() const
{
    return read_file(dir_ + "/sshd.log");
}

// SIGTERM ends the listener; a session still open ends when its client
// does.
void PrivateSshd::stop()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        const pid_t sshd = pid_;
        // Gone already (ECHILD) counts as ended.
        const auto ended = [sshd] {
            try {
                return reap(sshd, false, Clock::now()).has_value();
            } catch (const SystemCallFailed&) {
                return true;
            }
        };
        if (!wait_until(ended, std::chrono::seconds(5), std::chrono::milliseconds(10))) {
            ::kill(pid_, SIGKILL);
            (void)wait_until(ended, std::chrono::seconds(5), std::chrono::milliseconds(10));
        }
    }
    pid_ = 0;
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

}  // namespace harness
