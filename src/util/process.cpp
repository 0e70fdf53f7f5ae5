/*
 * Starts outside programs with posix_spawnp and, in run(), waits for them while feeding standard
 * input and collecting output. run() turns RunOptions into spawn file actions: each stream that is
 * fed or captured gets a close-on-exec pipe whose child end is duplicated onto descriptor 0, 1 or
 * 2, and /dev/null takes the place of discarded or absent streams. After the spawn the parent
 * closes its copies of the child ends. It then polls the remaining ends until all are closed or
 * the deadline passes, kills the child on timeout, and reaps it with waitpid to decode how it
 * ended. spawn_detached starts a child in a new session and returns at once, reap_children later
 * collects finished children, and on_path looks through PATH directories for an executable regular
 * file.
 */
#include "util/process.hpp"

#include "util/fd.hpp"
#include "util/text.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>

// The current environment, passed unchanged to every child spawned here.
extern char** environ;

namespace kestrel::util {

namespace {

// Both ends of one pipe. run() treats an end whose get() is negative as unused or already closed,
// and a default Pipe stands for a stream with no pipe.
struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

// O_CLOEXEC keeps both ends out of the child except where a file action duplicates one onto 0, 1
// or 2, since dup2 clears the flag on the copy. Without it the child would hold the parent's ends,
// and the parent would never see end of file on its read end.
Result<Pipe> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return Error(errno_message("creating a pipe", errno));
    }
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Pointers into the strings of argv, ended by the null pointer exec needs. They stay valid only
// while argv is alive and unchanged, so the result must not outlive the spawn call.
std::vector<char*> c_argv(const std::vector<std::string>& argv) {
    std::vector<char*> out;
    out.reserve(argv.size() + 1);
    for (const std::string& a : argv) {
        out.push_back(const_cast<char*>(a.c_str()));
    }
    out.push_back(nullptr);
    return out;
}

// Folds a wait status into one number: exit 3 gives 3, death by signal 9 gives 137, and anything
// else gives -1.
int decode_status(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return -1;
}

// The raw wait status of `pid`; nothing when it cannot be waited for.
std::optional<int> wait_child(pid_t pid) {
    int status = 0;
    // Retries when a signal interrupts the wait. Any other failure gives nothing.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return std::nullopt;
        }
    }
    return status;
}

}  // namespace

// The steps run in this order: file actions for stdin, stdout and stderr, then flushing, then the
// spawn, then the parent closes the child ends, then the poll loop, the kill on timeout and the
// wait. Each early error return leaves no child behind, because none has been started yet.
Result<ProcessResult> run(const std::vector<std::string>& argv, const RunOptions& options) {
    if (argv.empty()) {
        return Error("starting a program: no program named");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Destroys the file actions on every return path, including the early error returns.
    struct ActionsGuard {
        posix_spawn_file_actions_t* a;
        ~ActionsGuard() { posix_spawn_file_actions_destroy(a); }
    } actions_guard{&actions};

    // input takes precedence over inherit_input. Without either, the child's stdin reads
    // /dev/null.
    Pipe in_pipe, out_pipe, err_pipe;
    if (options.input) {
        Result<Pipe> p = make_pipe();
        if (!p)
            return std::move(p).error();
        in_pipe = std::move(*p);
        posix_spawn_file_actions_adddup2(&actions, in_pipe.read.get(), 0);
    } else if (!options.inherit_input) {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    // Capture sends the stream to the parent through a pipe, and Discard opens /dev/null. Inherit
    // adds no action, so the child keeps this process's descriptor.
    auto setup = [&](Stream mode, int target, Pipe& pipe) -> Status {
        if (mode == Stream::Capture) {
            Result<Pipe> p = make_pipe();
            if (!p)
                return std::move(p).error();
            pipe = std::move(*p);
            posix_spawn_file_actions_adddup2(&actions, pipe.write.get(), target);
        } else if (mode == Stream::Discard) {
            posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_WRONLY, 0);
        }
        return {};
    };
    if (Status st = setup(options.out, 1, out_pipe); !st)
        return std::move(st).error();
    if (Status st = setup(options.err, 2, err_pipe); !st)
        return std::move(st).error();

    // Writes out this process's buffered output before the child starts, so on a shared terminal
    // it appears before anything the child prints.
    std::fflush(stdout);
    std::fflush(stderr);

    if (options.cwd) {
        // The child changes folder itself, after the fork: this process's own
        // working folder, shared by every thread, never moves.
        posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str());
    }

    // args points into argv and must stay alive through posix_spawnp, which searches PATH for
    // args[0].
    std::vector<char*> args = c_argv(argv);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    // posix_spawnp returns the error number itself rather than setting errno.
    if (rc != 0) {
        return Error(std::strerror(rc));
    }
    // Closing the parent's copies of the child ends lets read() report end of file once the child
    // closes its outputs. It also lets a write to stdin fail once no reader is left.
    in_pipe.read.reset();
    out_pipe.write.reset();
    err_pipe.write.reset();

    ProcessResult result;
    size_t input_pos = 0;
    // An empty string stands in when there is no input, so the loop closes the stdin end on its
    // first pass.
    const std::string input = options.input.value_or("");
    if (!options.input) {
        in_pipe.write.reset();
    }
    // A deadline is set only when timeout is given. It uses the steady clock, so changes to the
    // wall clock do not shorten or stretch it.
    auto deadline = options.timeout ? std::optional(std::chrono::steady_clock::now() + *options.timeout) : std::nullopt;
    // One 64 KiB buffer is shared by both drains. Each ready stream gives at most one read of this
    // size per poll round.
    char buf[65536];
    // Runs while any of the three parent ends is still open. Each end closes on end of file, on an
    // error, or, for stdin, once all input is written.
    while (out_pipe.read.get() >= 0 || err_pipe.read.get() >= 0 || in_pipe.write.get() >= 0) {
        // Closing stdin after the last byte gives the child end of file, and the continue
        // re-checks the loop condition before polling again.
        if (in_pipe.write.get() >= 0 && input_pos >= input.size()) {
            in_pipe.write.reset();
            continue;
        }
        pollfd fds[3];
        int n = 0;
        int idx_out = -1, idx_err = -1, idx_in = -1;
        if (out_pipe.read.get() >= 0) {
            idx_out = n;
            fds[n++] = {out_pipe.read.get(), POLLIN, 0};
        }
        if (err_pipe.read.get() >= 0) {
            idx_err = n;
            fds[n++] = {err_pipe.read.get(), POLLIN, 0};
        }
        if (in_pipe.write.get() >= 0) {
            idx_in = n;
            fds[n++] = {in_pipe.write.get(), POLLOUT, 0};
        }
        // A wait of -1 blocks with no time limit. With a deadline the wait is the milliseconds
        // left, and a deadline already passed ends the loop with timed_out before poll runs.
        int wait_ms = -1;
        if (deadline) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                result.timed_out = true;
                break;
            }
            wait_ms = static_cast<int>(left.count());
        }
        int ready = ::poll(fds, static_cast<nfds_t>(n), wait_ms);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (ready == 0) {
            continue;  // the deadline check above ends the loop
        }
        // POLLHUP and POLLERR also trigger a read, so end of file (0) or the error closes the end.
        // A read interrupted by a signal leaves the end open for the next round.
        auto drain = [&](int idx, UniqueFd& fd, std::string& sink) {
            if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR)))
                return;
            ssize_t got = ::read(fd.get(), buf, sizeof buf);
            if (got > 0) {
                sink.append(buf, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                fd.reset();
            }
        };
        drain(idx_out, out_pipe.read, result.out);
        drain(idx_err, err_pipe.read, result.err);
        // Writes as much of the rest as the pipe accepts. A child that has exited makes the write
        // fail with EPIPE when SIGPIPE is ignored, and that closes the end.
        if (idx_in >= 0 && (fds[idx_in].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t put = ::write(in_pipe.write.get(), input.data() + input_pos, input.size() - input_pos);
            if (put > 0) {
                input_pos += static_cast<size_t>(put);
            } else if (put < 0 && errno != EINTR && errno != EAGAIN) {
                in_pipe.write.reset();
            }
        }
    }
    // On timeout the child is killed so the waitpid below does not block on it.
    if (result.timed_out) {
        ::kill(pid, SIGKILL);
    }
    // exit_code is -1 when the wait fails. A child killed on timeout reports 137 with signalled
    // set.
    std::optional<int> status = wait_child(pid);
    result.exit_code = status ? decode_status(*status) : -1;
    result.signalled = status && WIFSIGNALED(*status);
    return result;
}

// POSIX_SPAWN_SETSID starts the child in a new session with no controlling terminal. The child is
// never waited for here. With log_path, the file is opened for appending on descriptor 1 and
// created with mode 0644 less the umask; descriptor 2 is then duplicated from 1, so both streams
// share one open file and one offset. Unlike run(), the error names the program.
Result<int> spawn_detached(const std::vector<std::string>& argv, const std::optional<std::string>& log_path) {
    if (argv.empty()) {
        return Error("starting a program: no program named");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (log_path) {
        posix_spawn_file_actions_addopen(&actions, 1, log_path->c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    std::vector<char*> args = c_argv(argv);
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    // The actions and attributes are needed only for the spawn itself, so they are destroyed
    // before either return.
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        return Error("starting " + argv[0], {std::strerror(rc)});
    }
    return static_cast<int>(pid);
}

void ignore_sigpipe() {
    std::signal(SIGPIPE, SIG_IGN);
}

// WNOHANG makes waitpid return 0 when children remain but none has finished, and -1 when there are
// none, so the loop never blocks. It reaps any finished child of this process.
void reap_children() {
    int status = 0;
    while (::waitpid(-1, &status, WNOHANG) > 0) {
    }
}

// A name containing a slash is checked as given. Otherwise each PATH entry is tried in turn, an
// empty entry meaning the current folder, so "/usr/bin::/bin" also tries "./program". When PATH is
// unset, /usr/bin and /bin are searched. S_ISREG rules out directories that carry execute
// permission.
bool on_path(const std::string& program) {
    auto executable = [](const std::string& p) {
        struct stat st;
        return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
    };
    if (program.find('/') != std::string::npos) {
        return executable(program);
    }
    const char* path = std::getenv("PATH");
    for (const std::string& dir : split(path ? path : "/usr/bin:/bin", ':')) {
        if (executable((dir.empty() ? std::string(".") : dir) + "/" + program)) {
            return true;
        }
    }
    return false;
}

}  // namespace kestrel::util
