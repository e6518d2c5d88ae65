/*
 * Runs a private sound server in a temporary directory and points this process's client library at
 * it through the environment. Start spawns the daemons, polls until a connection succeeds, then
 * adds a null sink and makes it the default. The methods that administer the server open a
 * short-lived ControlClient per attempt, which turns its own loop on the calling thread until the
 * answer arrives or time runs out. processes_ and sinks_ mirror what is running, and Stop and Kill
 * empty both. The destructor stops the server before it restores the environment and deletes the
 * directory.
 */
#include "real_parts/audio_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pulse/pulseaudio.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "platform/coreaudio_pulse_loop.h"
#include "platform/coreaudio_pulse_wait.h"
#include "real_parts/child_process.h"

// POSIX leaves it to the program to declare this variable.
extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Generous: a loaded two-core machine starting PipeWire, its session manager and a bus.
constexpr auto kStartTimeout = 20s;
// Applies to connecting and to each request separately, so one ControlClient can take several
// times as long.
constexpr auto kAnswerTimeout = 5s;
// Granted to each process in turn, not to the whole server.
constexpr auto kStopTimeout = 3s;
constexpr auto kPollInterval = 10ms;
// Used both to create a directory and to recognise orphaned ones, so the two cannot drift apart.
constexpr const char *kDirectoryPrefix = "thrumlet-audio-";

// Variables through which the client library and the servers find their places.
const char *const kClientVariables[] = {
    "PULSE_SERVER", "PULSE_RUNTIME_PATH", "XDG_RUNTIME_DIR", "PULSE_CLIENTCONFIG",
    "PULSE_COOKIE", "PULSE_SINK",         "PULSE_SOURCE",    "DBUS_SESSION_BUS_ADDRESS"};

// The condition is tested before the clock, so it is tried at least once even with a zero timeout.
// A slow condition can overrun the deadline, because time is checked only between attempts.
template <typename Condition> bool WaitFor(Condition condition, Clock::duration timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kPollInterval);
    }
    return true;
}

// Needed because execve does not search PATH. Returns an empty string when no directory holds an
// executable file of that name.
std::string FindExecutable(const std::string &name) {
    const char *path = std::getenv("PATH");
    std::stringstream directories(path ? path : "/usr/bin:/bin");
    std::string directory;
    while (std::getline(directories, directory, ':')) {
        std::string candidate = directory + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// The environment of this process without the variables a server must not inherit, plus
// extra.
std::vector<std::string> ChildEnvironment(const std::vector<std::string> &extra) {
    std::vector<std::string> result;
    for (char **entry = environ; *entry; ++entry) {
        std::string variable(*entry);
        std::string name = variable.substr(0, variable.find('='));
        // Matches by prefix, so XDG_RUNTIME_DIR goes with all other XDG_ variables. Every name the
        // callers pass in extra is among those dropped here; otherwise the child would get two
        // entries for one name.
        bool dropped = name.rfind("PULSE_", 0) == 0 || name.rfind("PIPEWIRE_", 0) == 0 ||
                       name.rfind("XDG_", 0) == 0 || name == "HOME" ||
                       name == "DBUS_SESSION_BUS_ADDRESS";
        if (!dropped)
            result.push_back(variable);
    }
    result.insert(result.end(), extra.begin(), extra.end());
    return result;
}

// Starts argv[0] (looked up in PATH) with its output appended to logPath. The child is killed
// when the thread that started it ends, so a crashed test leaves no server behind.
pid_t Spawn(const std::vector<std::string> &arguments, const std::vector<std::string> &environment,
            const std::string &logPath) {
    std::string executable = FindExecutable(arguments.front());
    if (executable.empty())
        return -1;
    // Both arrays point into the caller's strings and end with a null pointer, as execve requires.
    // They are built before the fork so that the child has nothing to allocate.
    std::vector<char *> argv, envp;
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    for (const std::string &variable : environment)
        envp.push_back(const_cast<char *>(variable.c_str()));
    envp.push_back(nullptr);
    // Close-on-exec keeps these descriptors out of the server, while the dup2 copies lose the flag
    // and survive. Appending lets a restarted server continue the same log.
    int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (log < 0 || input < 0) {
        if (log >= 0)
            close(log);
        if (input >= 0)
            close(input);
        return -1;
    }
    pid_t child = ForkTiedToParent();
    if (child == 0) {
        dup2(input, STDIN_FILENO);
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
        execve(executable.c_str(), argv.data(), envp.data());
        // Leaves without running the exit handlers or flushing the buffers copied from the parent.
        // Spawn still returns a valid pid in this case, so a failed execve shows only when the
        // server does not answer in time.
        _exit(127);
    }
    close(log);
    close(input);
    return child;
}

// Also reaps the child, so once this has returned true the pid may be reused and must not be
// signalled or waited for again. A running child makes waitpid return 0.
bool Exited(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == pid;
}

// A short-lived connection for administering the server, driven on the calling thread.
class ControlClient {
public:
    // Forbids the library to start a server by itself, so a connection can come only from the one
    // at the given address. On failure connected_ stays false, and callers check Connected()
    // before any request.
    explicit ControlClient(const std::string &server) {
        loop_ = NewPulseLoop();
        context_ = pa_context_new(PulseLoopApi(loop_), "Thrumlet test server control");
        if (pa_context_connect(context_, server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) == 0)
            connected_ = TurnPulseLoopUntil(loop_, context_, Clock::now() + kAnswerTimeout, [this] {
                return pa_context_get_state(context_) == PA_CONTEXT_READY;
            });
    }
    // The context uses the loop's API, so it has to go before the loop is freed.
    ~ControlClient() {
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        FreePulseLoop(loop_);
    }
    ControlClient(const ControlClient &) = delete;
    ControlClient &operator=(const ControlClient &) = delete;

    bool Connected() const { return connected_; }

    uint32_t LoadModule(const char *name, const std::string &arguments) {
        // Stays invalid when no answer arrives, so a time-out and a refused module look the same
        // to the caller.
        uint32_t index = PA_INVALID_INDEX;
        Await(pa_context_load_module(
            context_, name, arguments.c_str(),
            [](pa_context *, uint32_t loaded, void *result) {
                *static_cast<uint32_t *>(result) = loaded;
            },
            &index));
        return index;
    }

    bool UnloadModule(uint32_t index) {
        bool succeeded = false;
        // Await tells whether the request was answered, succeeded whether the server carried it
        // out; both must hold.
        return Await(pa_context_unload_module(context_, index, OnSuccess, &succeeded)) && succeeded;
    }

    // nullopt when the server does not answer or has no such sink.
    std::optional<bool> SinkSuspended(const std::string &name) {
        return ReadSink(name,
                        [](const pa_sink_info &info) { return info.state == PA_SINK_SUSPENDED; });
    }

    std::optional<uint64_t> SinkConfiguredLatencyUsec(const std::string &name) {
        return ReadSink(
            name, [](const pa_sink_info &info) -> uint64_t { return info.configured_latency; });
    }

    bool SetDefaultSink(const std::string &name) {
        bool succeeded = false;
        return Await(pa_context_set_default_sink(context_, name.c_str(), OnSuccess, &succeeded)) &&
               succeeded;
    }

    // nullopt when the server does not answer; "" when it has no default sink.
    std::optional<std::string> DefaultSink() {
        std::string name;
        bool answered = Await(pa_context_get_server_info(
            context_,
            [](pa_context *, const pa_server_info *info, void *result) {
                if (info && info->default_sink_name)
                    *static_cast<std::string *>(result) = info->default_sink_name;
            },
            &name));
        if (!answered)
            return std::nullopt;
        // A server may name a default that has no sink behind it, which counts as having none. The
        // lookup is a second request with a time limit of its own.
        if (name.empty() || !SinkExists(name))
            return std::string();
        return name;
    }

private:
    static void OnSuccess(pa_context *, int success, void *result) {
        *static_cast<bool *>(result) = success != 0;
    }

    bool SinkExists(const std::string &name) {
        return ReadSink(name, [](const pa_sink_info &) { return true; }).has_value();
    }

    // read(info) of the sink name; nullopt when the server does not answer or has no such sink.
    template <typename Read>
    auto ReadSink(const std::string &name, Read read)
        -> std::optional<decltype(read(std::declval<const pa_sink_info &>()))> {
        // Carries the reader and its result through the single pointer that the C callback
        // receives.
        struct Reading {
            Read read;
            std::optional<decltype(read(std::declval<const pa_sink_info &>()))> value;
        } reading{read, std::nullopt};
        Await(pa_context_get_sink_info_by_name(
            context_, name.c_str(),
            [](pa_context *, const pa_sink_info *info, int endOfList, void *result) {
                auto *into = static_cast<Reading *>(result);
                // The callback runs once with the sink and once more to mark the end of the list,
                // or with a negative value on an error. Only the first kind carries data, so in
                // the other cases value stays empty.
                if (endOfList == 0 && info)
                    into->value = into->read(*info);
            },
            &reading));
        return reading.value;
    }

    bool Await(pa_operation *operation) {
        return AwaitPulseLoopOperation(loop_, context_, operation, Clock::now() + kAnswerTimeout);
    }

    PulseLoop *loop_;
    pa_context *context_;
    bool connected_ = false;
};

// Removes the directories of fixtures whose test process died without its destructor (their
// servers died with it). Each directory names its owner in the file "owner".
void RemoveOrphanedDirectories() {
    std::error_code ignored;
    for (const auto &entry : std::filesystem::directory_iterator("/tmp", ignored)) {
        if (entry.path().filename().string().rfind(kDirectoryPrefix, 0) != 0)
            continue;
        pid_t owner = 0;
        std::ifstream(entry.path() / "owner") >> owner;
        // Signal 0 delivers nothing and only asks whether the process exists. Just ESRCH counts as
        // dead, since EPERM means a live process of another user. A missing or unreadable owner
        // file leaves 0, and the directory is kept: its fixture may be about to write the file.
        if (owner > 0 && kill(owner, 0) != 0 && errno == ESRCH)
            std::filesystem::remove_all(entry.path(), ignored);
    }
}

} // namespace

AudioServer::AudioServer(Kind kind, unsigned rate, unsigned channels, unsigned suspendAfterSeconds)
    : kind_(kind), rate_(rate), channels_(channels), suspendAfterSeconds_(suspendAfterSeconds) {
    RemoveOrphanedDirectories();
    std::string pattern = std::string("/tmp/") + kDirectoryPrefix + "XXXXXX";
    // mkdtemp replaces the X characters in place, so pattern then holds the real path. On failure
    // directory_ stays empty, which tells the destructor that there is nothing to delete.
    if (!mkdtemp(pattern.data()))
        return;
    directory_ = pattern;
    std::ofstream(directory_ + "/owner") << getpid() << "\n";
    for (const char *sub : {"/config", "/state", "/data", "/pulse"})
        mkdir((directory_ + sub).c_str(), 0700);
    std::ofstream(directory_ + "/client.conf") << "autospawn = no\n";
    // Comes before Start, whose control connections already need the client configuration and
    // cookie path of this directory.
    SetEnvironment();
    ready_ = Start();
}

AudioServer::~AudioServer() {
    // The servers have to end first, as they still use the files and sockets in the directory.
    Stop();
    RestoreEnvironment();
    if (!directory_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }
}

std::string AudioServer::Log() const {
    std::string log;
    std::error_code ignored;
    // Files come in directory order, which is unspecified, each under a heading such as "==
    // pulseaudio.log". After a restart a log holds the output of both runs.
    for (const auto &entry : std::filesystem::directory_iterator(directory_, ignored)) {
        if (entry.path().extension() != ".log")
            continue;
        std::ifstream file(entry.path());
        std::stringstream text;
        text << file.rdbuf();
        log += "== " + entry.path().filename().string() + "\n" + text.str();
    }
    return log;
}

// Must match the socket path passed to pulseaudio; pipewire-pulse puts its socket at the same
// place below its XDG_RUNTIME_DIR.
std::string AudioServer::ServerAddress() const {
    return "unix:" + directory_ + "/pulse/native";
}

void AudioServer::SetEnvironment() {
    for (const char *name : kClientVariables) {
        const char *value = std::getenv(name);
        // An unset variable is stored as nullopt, apart from one set to an empty string, so that
        // RestoreEnvironment can unset it again. Changing the environment is not thread-safe: no
        // other thread may be reading it meanwhile.
        savedEnvironment_.emplace_back(name,
                                       value ? std::optional<std::string>(value) : std::nullopt);
        unsetenv(name);
    }
    setenv("PULSE_SERVER", ServerAddress().c_str(), 1);
    setenv("PULSE_RUNTIME_PATH", (directory_ + "/pulse").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", directory_.c_str(), 1);
    setenv("PULSE_CLIENTCONFIG", (directory_ + "/client.conf").c_str(), 1);
    // The library would otherwise create a cookie in the user's home.
    setenv("PULSE_COOKIE", (directory_ + "/cookie").c_str(), 1);
}

void AudioServer::RestoreEnvironment() {
    for (const auto &[name, value] : savedEnvironment_) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
    // Makes a second call do nothing.
    savedEnvironment_.clear();
}

bool AudioServer::Start() {
    // Success here means only that the processes were spawned. When a later step fails, they stay
    // in processes_ for Stop to end.
    bool started = kind_ == Kind::PulseAudio ? StartPulseAudio() : StartPipeWire();
    if (!started)
        return false;
    bool serverAnswers =
        WaitFor([this] { return ControlClient(ServerAddress()).Connected(); }, kStartTimeout);
    return serverAnswers && AddSink(kSinkName, rate_, channels_) && SetDefaultSink(kSinkName);
}

// The idle time of -1 keeps the server running while no client is connected, as happens between
// two control connections. Anonymous access spares the clients a matching cookie.
bool AudioServer::StartPulseAudio() {
    std::vector<std::string> environment = ChildEnvironment({
        "HOME=" + directory_,
        "XDG_CONFIG_HOME=" + directory_ + "/config",
        "XDG_RUNTIME_DIR=" + directory_,
        "PULSE_RUNTIME_PATH=" + directory_ + "/pulse",
        "PULSE_STATE_PATH=" + directory_ + "/state",
    });
    // No default script (-n): only the protocol module, the sinks the tests add and, when
    // asked for, the module that suspends idle sinks.
    std::vector<std::string> arguments = {
        "pulseaudio",
        "-n",
        "--daemonize=no",
        "--exit-idle-time=-1",
        "--use-pid-file=no",
        "--disallow-exit=yes",
        "--realtime=no",
        "--high-priority=no",
        "--log-target=stderr",
        "--log-level=error",
        "--load=module-native-protocol-unix auth-anonymous=1 socket=" + directory_ +
            "/pulse/native"};
    if (suspendAfterSeconds_ != 0)
        arguments.push_back("--load=module-suspend-on-idle timeout=" +
                            std::to_string(suspendAfterSeconds_));
    pid_t pid = Spawn(arguments, environment, directory_ + "/pulseaudio.log");
    if (pid < 0)
        return false;
    processes_.push_back({pid, "pulseaudio"});
    return true;
}

// Starts the daemons in the order of their dependencies: the bus, then pipewire, then the session
// manager and the PulseAudio front end that connect to it. Waiting for a socket file to appear
// keeps a daemon from starting before the one it needs.
bool AudioServer::StartPipeWire() {
    // A bus of its own that activates no services.
    std::ofstream(directory_ + "/bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:path="
        << directory_
        << "/bus</listen><auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
           "<allow own=\"*\"/></policy></busconfig>\n";
    std::vector<std::string> environment = ChildEnvironment({
        "HOME=" + directory_,
        "XDG_CONFIG_HOME=" + directory_ + "/config",
        "XDG_STATE_HOME=" + directory_ + "/state",
        "XDG_DATA_HOME=" + directory_ + "/data",
        "XDG_RUNTIME_DIR=" + directory_,
        "PIPEWIRE_RUNTIME_DIR=" + directory_,
        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + directory_ + "/bus",
    });
    // Returns a condition for WaitFor that owns its path, so it does not depend on the lifetime of
    // name.
    auto exists = [this](const char *name) {
        return [path = directory_ + name] { return access(path.c_str(), F_OK) == 0; };
    };
    // The program name serves as the log's name and as the key for ProcessId.
    auto start = [&](std::vector<std::string> arguments) {
        std::string name = arguments.front();
        pid_t pid = Spawn(arguments, environment, directory_ + "/" + name + ".log");
        if (pid >= 0)
            processes_.push_back({pid, name});
        return pid >= 0;
    };
    // Stops at the first step that fails. The last two daemons are not waited for here, since
    // Start goes on to poll for a connection.
    return start({"dbus-daemon", "--config-file=" + directory_ + "/bus.conf", "--nofork",
                  "--nopidfile"}) &&
           WaitFor(exists("/bus"), kStartTimeout) && start({"pipewire"}) &&
           WaitFor(exists("/pipewire-0"), kStartTimeout) && start({"wireplumber"}) &&
           start({"pipewire-pulse"});
}

void AudioServer::Stop() {
    // Goes backwards so that the daemons started last, which depend on the earlier ones, end
    // first. With the four PipeWire processes all ignoring SIGTERM this takes about 12 s.
    for (auto process = processes_.rbegin(); process != processes_.rend(); ++process) {
        kill(process->pid, SIGTERM);
        // Exited has already reaped a process that ended in time, so the blocking waitpid is
        // needed only after SIGKILL.
        if (!WaitFor([pid = process->pid] { return Exited(pid); }, kStopTimeout)) {
            kill(process->pid, SIGKILL);
            waitpid(process->pid, nullptr, 0);
        }
    }
    processes_.clear();
    sinks_.clear();
    ready_ = false;
}

void AudioServer::Kill() {
    // Signals every process before waiting for any, so the whole server vanishes at about the same
    // moment and cannot shut down in order. The environment and directory stay, so Restart can
    // follow.
    for (const Process &process : processes_)
        kill(process.pid, SIGKILL);
    for (const Process &process : processes_)
        waitpid(process.pid, nullptr, 0);
    processes_.clear();
    sinks_.clear();
    ready_ = false;
}

// Keeps the directory and the environment, so clients find the new server at the old address. Only
// the standard sink comes back; sinks added by a test must be added again.
bool AudioServer::Restart() {
    Stop();
    ready_ = Start();
    return ready_;
}

// The module belongs to the server and outlives this connection. Its index is kept because
// RemoveSink can unload the sink only by that number.
bool AudioServer::AddSink(const std::string &name, unsigned rate, unsigned channels) {
    ControlClient control(ServerAddress());
    if (!control.Connected())
        return false;
    std::string arguments = "sink_name=" + name + " format=float32le rate=" + std::to_string(rate) +
                            " channels=" + std::to_string(channels);
    // PipeWire's session manager suspends a sink idle for this long (0: never).
    if (kind_ == Kind::PipeWire)
        arguments += " sink_properties=session.suspend-timeout-seconds=" +
                     std::to_string(suspendAfterSeconds_);
    uint32_t module = control.LoadModule("module-null-sink", arguments);
    if (module == PA_INVALID_INDEX)
        return false;
    sinks_.push_back({name, module});
    return true;
}

bool AudioServer::RemoveSink(const std::string &name) {
    for (auto sink = sinks_.begin(); sink != sinks_.end(); ++sink) {
        if (sink->name != name)
            continue;
        ControlClient control(ServerAddress());
        // On failure the entry stays in sinks_, so the removal can be tried again.
        if (!control.Connected() || !control.UnloadModule(sink->module))
            return false;
        // Invalidates the iterator, hence the return straight after it.
        sinks_.erase(sink);
        return true;
    }
    return false;
}

bool AudioServer::SetDefaultSink(const std::string &name) {
    // A new sink may not be known yet to every part of the server: ask until it is the default.
    return WaitFor(
        [&] {
            ControlClient control(ServerAddress());
            // Reads the default back, as an accepted request alone does not show that it has taken
            // effect. An unanswered query gives nullopt, which equals no name, so the polling goes
            // on.
            return control.Connected() && control.SetDefaultSink(name) &&
                   control.DefaultSink() == name;
        },
        kStartTimeout);
}

// Gives an empty string both for a server without a default sink and for one that does not answer.
std::string AudioServer::DefaultSink() const {
    ControlClient control(ServerAddress());
    if (!control.Connected())
        return {};
    return control.DefaultSink().value_or(std::string());
}

bool AudioServer::WaitForDefaultSink(const std::string &name) const {
    return WaitFor([&] { return DefaultSink() == name; }, kStartTimeout);
}

bool AudioServer::WaitForSinkSuspended(const std::string &name, bool suspended) const {
    return WaitFor(
        [&] {
            ControlClient control(ServerAddress());
            // Compares an optional with a bool: nullopt equals neither true nor false, so a
            // missing sink or an unanswered query keeps the wait going whichever state is wanted.
            return control.Connected() && control.SinkSuspended(name) == suspended;
        },
        kStartTimeout);
}

std::optional<uint64_t> AudioServer::SinkConfiguredLatencyUsec(const std::string &name) const {
    ControlClient control(ServerAddress());
    if (!control.Connected())
        return std::nullopt;
    return control.SinkConfiguredLatencyUsec(name);
}

// Names are those of the programs, such as "pipewire-pulse". Check for -1 before passing the
// result to kill, which takes -1 to mean every process it may signal.
pid_t AudioServer::ProcessId(const std::string &name) const {
    for (const Process &process : processes_)
        if (process.name == name)
            return process.pid;
    return -1;
}
