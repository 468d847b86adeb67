// A check that the record of connects (ProcessRecord) loads and works on a
// given kernel: built static, it runs as /init of a small initramfs under
// qemu (see ../check-debian-kernel.sh), or by hand as root on this machine
// (`unshare -n capture_kernel_check`).
//
// It loads the record's programs with libbpf's messages (the verifier's log
// on a refusal) on standard output, attaches each, then opens the record as
// the daemon does and makes TCP connects to a listener on port 443 from a
// program it starts: the record must name that process and the program image
// it runs, and the identity learnt as it started must be that program's;
// then the same from a network namespace of its own, whose flows the first
// namespace's record must not hold.
// One PASS or FAIL line a step, and a last line "RESULT: PASS" or
// "RESULT: FAIL". As process 1 it mounts what it needs first and powers the
// machine off at the end.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bpf/bpf.h>
#include <bpf/libbpf.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ProcessRecord.hpp"
#include "ProcessRecord.skel.h"
#include "ProgramCache.hpp"
#include "RecordSockets.hpp"
#include "Support/FileDescriptor.hpp"

namespace {

using recordtest::Endpoint;
using recordtest::endpoint;
using recordtest::reversed;
using recordtest::tupleOf;
using recordtest::unifiedRoot;
using support::FileDescriptor;

// The program that the check starts to connect: a link to this one under
// another name inside the initramfs, else this very file.
constexpr const char* appInImage = "/bin/nubra-probe-app";

int passed = 0;
int failed = 0;

void report(bool ok, const std::string& what, const std::string& detail = {}) {
    (ok ? passed : failed) += 1;
    std::printf("%s %s%s%s\n", ok ? "PASS" : "FAIL", what.c_str(), detail.empty() ? "" : ": ", detail.c_str());
    std::fflush(stdout);
}

void note(const std::string& what) {
    std::printf("info: %s\n", what.c_str());
    std::fflush(stdout);
}

int printLibbpf(enum libbpf_print_level level, const char* format, va_list arguments) {
    if (level == LIBBPF_DEBUG) return 0;
    const int written = std::vprintf(format, arguments);
    std::fflush(stdout);
    return written;
}

void powerOff() {
    std::fflush(stdout);
    ::sync();
    ::reboot(RB_POWER_OFF);
    ::_exit(1);
}

void onAlarm(int) {
    static const char text[] = "FAIL the check did not finish in time\nRESULT: FAIL\n";
    (void)!::write(1, text, sizeof text - 1);
    if (::getpid() == 1) ::reboot(RB_POWER_OFF);
    ::_exit(1);
}

// What a kernel as process 1 starts without: the file systems the record and
// the identities read, and a loopback that is up.
bool prepareMachine() {
    struct Mount {
        const char *type, *point;
    };
    const Mount mounts[] = {{"proc", "/proc"},
                            {"sysfs", "/sys"},
                            {"devtmpfs", "/dev"},
                            {"cgroup2", "/sys/fs/cgroup"},
                            {"bpf", "/sys/fs/bpf"}};
    bool ok = true;
    for (const auto& m : mounts) {
        ::mkdir(m.point, 0755);
        if (::mount(m.type, m.point, m.type, 0, nullptr) != 0 && errno != EBUSY) {
            report(false, std::string("mount ") + m.type, std::strerror(errno));
            ok = false;
        }
    }
    return ok;
}

bool loopbackUp() {
    const FileDescriptor s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ifreq request{};
    std::strcpy(request.ifr_name, "lo");
    request.ifr_flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
    return s && ::ioctl(s.get(), SIOCSIFFLAGS, &request) == 0;
}

// The app: connects to ADDRESS port 443, then waits for its standard input
// to close.
int runApp(const char* address) {
    const Endpoint to = endpoint(address, ProcessRecord::port);
    if (to.length == 0) return 2;
    const FileDescriptor s(::socket(to.address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s || ::connect(s.get(), reinterpret_cast<const sockaddr*>(&to.address), to.length) != 0) return 3;
    char byte;
    while (::read(0, &byte, 1) > 0) {}
    return 0;
}

// Waits up to `seconds` for `done` (an emulated machine is slow).
bool eventually(const std::function<bool()>& done, int seconds = 20) {
    for (int i = 0; i < seconds * 100; ++i) {
        if (done()) return true;
        ::usleep(10000);
    }
    return done();
}

struct DropSkeleton {
    void operator()(nubra_record* record) const { nubra_record::destroy(record); }
};

// The programs loaded and attached one by one, with libbpf's word on each
// refusal: what the daemon's own opening keeps quiet.
bool loadAndAttach(int cgroup) {
    libbpf_set_print(printLibbpf);
    std::unique_ptr<nubra_record, DropSkeleton> skeleton(nubra_record::open());
    report(skeleton != nullptr, "open the programs' object", skeleton ? "" : std::strerror(errno));
    if (!skeleton) return false;
    const int loaded = nubra_record::load(skeleton.get());
    report(loaded == 0, "load all five programs and four maps (verifier)", loaded ? std::strerror(-loaded) : "");
    if (loaded != 0) return false;
    auto& programs = skeleton->progs;
    auto& links = skeleton->links;
    bool ok = true;
    const auto attached = [&ok](const char* what, bpf_link* link) {
        report(link != nullptr, std::string("attach ") + what, link ? "" : std::strerror(errno));
        ok = ok && link;
    };
    links.nubra_exec = bpf_program__attach_raw_tracepoint(programs.nubra_exec, "sched_process_exec");
    attached("nubra_exec (raw tracepoint sched_process_exec)", links.nubra_exec);
    links.nubra_exit = bpf_program__attach_raw_tracepoint(programs.nubra_exit, "sched_process_exit");
    attached("nubra_exit (raw tracepoint sched_process_exit)", links.nubra_exit);
    links.nubra_start4 = bpf_program__attach_cgroup(programs.nubra_start4, cgroup);
    attached("nubra_start4 (cgroup connect4)", links.nubra_start4);
    links.nubra_start6 = bpf_program__attach_cgroup(programs.nubra_start6, cgroup);
    attached("nubra_start6 (cgroup connect6)", links.nubra_start6);
    links.nubra_connect = bpf_program__attach_cgroup(programs.nubra_connect, cgroup);
    attached("nubra_connect (sock_ops)", links.nubra_connect);
    libbpf_set_print(nullptr);
    return ok;
}

// One connect from a program this check starts, to the listener at
// `listenAt`, made to `connectTo`; `elsewhere`, a record opened in another
// network namespace, must not hold it.
void checkConnect(ProcessRecord& record, ProgramCache& programs, const std::string& app, const char* listenAt,
                  const char* connectTo, ProcessRecord* elsewhere = nullptr) {
    const std::string what = std::string("connect to ") + connectTo + " port 443";
    const Endpoint at = endpoint(listenAt, ProcessRecord::port);
    const FileDescriptor listener(::socket(at.address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int yes = 1;
    if (!listener || ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
        ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&at.address), at.length) != 0 ||
        ::listen(listener.get(), 4) != 0) {
        report(false, what, std::string("no listener: ") + std::strerror(errno));
        return;
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        report(false, what, "pipe");
        return;
    }
    FileDescriptor readEnd(ends[0]), writeEnd(ends[1]);
    const std::string name = app.substr(app.rfind('/') + 1);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::dup2(readEnd.get(), 0) != 0) ::_exit(126);
        ::execl(app.c_str(), name.c_str(), "app", connectTo, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    readEnd.reset();
    if (child < 0) {
        report(false, what, "fork");
        return;
    }
    const FileDescriptor accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    const auto flow = accepted ? std::optional(reversed(tupleOf(accepted.get()))) : std::nullopt;
    if (elsewhere) {
        report(flow && !elsewhere->take(*flow), what + ": another namespace's record does not hold it");
    }
    const auto found = flow ? record.take(*flow) : std::nullopt;
    report(found && found->process == child, what + ": the record names the connecting process",
           found ? "process " + std::to_string(found->process) + ", started " + std::to_string(child)
                 : "nothing recorded");
    const std::uint64_t image = found ? found->image : 0;
    report(image != 0 && record.image(child) == image, what + ": the program image is the one it runs now");
    const bool learnt = image != 0 && eventually([&] { return programs.find(child, image).has_value(); });
    const auto known = learnt ? programs.find(child, image) : std::nullopt;
    report(known && known->program == name, what + ": its identity was learnt as it started",
           known ? known->program : "not learnt");
    writeEnd.reset(); // the app ends
    int status = 0;
    ::waitpid(child, &status, 0);
    report(WIFEXITED(status) && WEXITSTATUS(status) == 0, what + ": the app connected and ended",
           "status " + std::to_string(status));
    report(eventually([&] { return record.image(child) == 0 && !programs.find(child, image); }),
           what + ": the ended process is forgotten");
}

int check(const char* self) {
    utsname system{};
    ::uname(&system);
    note(std::string("kernel ") + system.release + " " + system.version);
    note(std::string("libbpf ") + libbpf_version_string());
    if (::getpid() == 1 && !prepareMachine()) return 1;
    report(loopbackUp(), "loopback up");
    // What the note by socket cookie works around: Linux 6.1 gives no
    // process to socket operations.
    note(std::string("sock_ops may call bpf_get_current_pid_tgid: ") +
         (libbpf_probe_bpf_helper(BPF_PROG_TYPE_SOCK_OPS, BPF_FUNC_get_current_pid_tgid, nullptr) == 1 ? "yes" : "no"));
    {
        const std::string hierarchy = unifiedRoot();
        const FileDescriptor cgroup(hierarchy.empty() ? -1
                                                      : ::open(hierarchy.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        report(cgroup.valid(), "cgroup v2 hierarchy", hierarchy);
        if (!cgroup || !loadAndAttach(cgroup.get())) return 1;
    }
    const auto record = ProcessRecord::open();
    report(record != nullptr, "open the record as the daemon does");
    if (!record) return 1;
    ProgramCache programs(*record);
    report(programs.isRunning(), "identities learnt in the background");
    const std::string app = ::access(appInImage, X_OK) == 0 ? appInImage : self;
    checkConnect(*record, programs, app, "127.0.0.1", "127.0.0.1");
    checkConnect(*record, programs, app, "::1", "::1");
    checkConnect(*record, programs, app, "127.0.0.1", "::ffff:127.0.0.1");

    // A daemon in a network namespace of its own (as under `ip netns exec`):
    // the flows are told apart by their namespace's cookie.
    std::fflush(stdout);
    const pid_t inner = ::fork();
    if (inner == 0) {
        passed = failed = 0;
        if (::unshare(CLONE_NEWNET) != 0 || !loopbackUp()) {
            report(false, "a network namespace of its own", std::strerror(errno));
        } else {
            const auto own = ProcessRecord::open();
            report(own != nullptr, "in a network namespace of its own: open the record");
            if (own) {
                ProgramCache learnt(*own);
                checkConnect(*own, learnt, app, "127.0.0.1", "127.0.0.1", record.get());
                checkConnect(*own, learnt, app, "::1", "::1", record.get());
            }
        }
        std::fflush(stdout);
        ::_exit(failed == 0 && passed > 0 ? 0 : 1);
    }
    int status = 0;
    report(inner > 0 && ::waitpid(inner, &status, 0) == inner && WIFEXITED(status) && WEXITSTATUS(status) == 0,
           "all held in a network namespace of its own");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "app") == 0) return runApp(argv[2]);
    ::signal(SIGALRM, onAlarm);
    ::alarm(600);
    if (::getpid() == 1) std::printf("\n"); // past what the firmware left on the console's line
    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) < 0) std::strcpy(self, argv[0]);
    (void)check(self);
    const bool ok = failed == 0 && passed > 0;
    std::printf("%d passed, %d failed\nRESULT: %s\n", passed, failed, ok ? "PASS" : "FAIL");
    if (::getpid() == 1) powerOff();
    return ok ? 0 : 1;
}
