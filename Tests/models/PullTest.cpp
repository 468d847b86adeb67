// Pulls against a hub on loopback (fake-hub.py): what lands in the store,
// what is refused, and what the hub was asked.
#include "Hub.hpp"
#include "ModelsError.hpp"
#include "Pull.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

// Runs models::pull against a Python server started as a child process, then compares the files on
// disk, the callbacks gathered by Recorder and the server's request log with what is expected.
// PullTest gives each run a temporary folder with the hub's files and the store side by side. A
// case plants files on either side or changes settings_ after SetUp and before the pull, because
// SetUp resets the settings. The table test calls TearDown and SetUp itself, so its rows share no
// folder, server or log.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using models::ModelsError;

// A file that cannot be opened reads as an empty string. requests() relies on this: a log that was
// never created means that nothing was asked.
std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Creates missing parent folders and replaces a file that exists. The temporary stream closes at
// the end of its statement, so the bytes are written out before a pull starts.
void write(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// fake-hub.py serving `root`, ended when the object goes.
class FakeHub {
public:
    // Starts the script with its standard output on a pipe and takes the first line printed as the
    // port. It throws nothing when that fails: port_ stays 0 and running() returns false, which
    // SetUp asserts on.
    explicit FakeHub(const fs::path& root) {
        int out[2];
        if (::pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string script = FAKE_HUB, folder = root.string();
        char* argv[] = {const_cast<char*>("/usr/bin/python3"), const_cast<char*>(script.c_str()),
                        const_cast<char*>(folder.c_str()), nullptr};
        // posix_spawn returns an error number and may leave the pid undefined, so -1 is put back
        // to mark that there is no child.
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        std::string line;
        // Waits at most ten seconds for each byte, so a silent script cannot hang the test. The
        // parent's write end is closed by now; a script that dies therefore brings end of file,
        // where read returns 0 and the loop ends.
        pollfd ready{out[0], POLLIN, 0};
        char c = 0;
        while (pid_ > 0 && ::poll(&ready, 1, 10000) == 1 && ::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        // An empty line converts to 0, the value that means not running.
        port_ = std::atoi(line.c_str());
    }
    // The guard matters: kill with -1 would signal every process this user may signal, and with 0
    // the test's own process group. Waiting after the signal reaps the child and makes sure it is
    // gone before its folder is removed.
    ~FakeHub() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    // A copy would signal and wait for the same process a second time.
    FakeHub(const FakeHub&) = delete;
    FakeHub& operator=(const FakeHub&) = delete;

    [[nodiscard]] std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
    [[nodiscard]] bool running() const { return port_ > 0; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

// Keeps the paths in sets, so neither order nor repeats can be checked. Files reported as present
// and as unchecked land in the same set.
class Recorder : public models::PullReport {
public:
    void licence(const std::string&, const std::string& name) override { licence_ = name; }
    void present(const models::HubEntry& file) override { present_.insert(file.path); }
    void unchecked(const std::string& path) override { present_.insert(path); }
    void fetching(const models::HubEntry&, std::uint64_t) override {}
    void progress(const models::HubEntry&, std::uint64_t) override {}
    void fetched(const models::HubEntry& file) override { fetched_.insert(file.path); }

    std::string licence_;
    std::set<std::string> present_, fetched_;
};

// A repository "test/voice": an LFS file large enough to be resumed, a file
// kept in git, and a folder with a folder in it.
const std::string voice = [] {
    // The resume cases need this length: their offsets 100000, 120000 and 150000 all lie inside
    // it.
    std::string bytes(200000, '\0');
    // A repeatable pattern, so that a part written at a wrong offset shows in the comparison. Byte
    // 1 is 7919 >> 5 = 247; byte 2 is 15838 >> 5 = 494, of which the low eight bits, 238, are
    // kept.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919) >> 5);
    return bytes;
}();
const std::string config = "{\"audio\":{\"sample_rate\":22050}}\n";
// Used as the range allFiles to allFiles + 4, so that 4 and the count in the last test must follow
// when a file is added.
const std::string allFiles[] = {"sub/deep/more.onnx", "sub/notes.txt", "voice.onnx", "voice.onnx.json"};

class PullTest : public ::testing::Test {
public:
    void SetUp() override {
        // mkdtemp writes the chosen name over the six X's, so it needs a string it can change.
        std::string pattern = (fs::temp_directory_path() / "nubra-pull-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        hub_ = root_ / "hub";
        store_ = root_ / "store";
        write(hub_ / "test/voice/voice.onnx", voice);
        write(hub_ / "test/voice/voice.onnx.json", config);
        write(hub_ / "test/voice/sub/notes.txt", "notes\n");
        write(hub_ / "test/voice/sub/deep/more.onnx", "more model");
        server_.emplace(hub_);
        ASSERT_TRUE(server_->running());
        // Back to the defaults, so that one case's token, offline switch or timeout does not reach
        // the next. The endpoint is set each time because every server reports its own port.
        settings_ = {};
        settings_.endpoint = server_->endpoint();
    }
    void TearDown() override {
        // The server goes first, as its files and log lie in the folder removed next.
        server_.reset();
        fs::remove_all(root_);
    }

    [[nodiscard]] fs::path stored(const std::string& path) const { return store_ / "test/voice" / path; }
    [[nodiscard]] std::string requests() const { return read(hub_ / "requests.log"); }

    // Every file under the temporary folder but the hub's, relative to the
    // repository's folder in the store.
    [[nodiscard]] std::set<std::string> written() const {
        std::set<std::string> files;
        for (const auto& item : fs::recursive_directory_iterator(root_)) {
            if (item.path().string().starts_with(hub_.string())) continue;
            // A file beside the repository's folder shows up with a climb in its name:
            // store/test/escape is listed as "../escape" and fails the comparison with the
            // expected set.
            if (item.is_regular_file()) files.insert(item.path().lexically_relative(store_ / "test/voice").string());
        }
        return files;
    }

    void pull(const std::string& repository, const std::vector<std::string>& paths) {
        // Built for each pull, after the case has changed settings_.
        models::Hub hub(settings_);
        models::pull(hub, store_, {repository, paths}, report_);
    }

    fs::path root_, hub_, store_;
    // Optional, so that SetUp can start a server in place and TearDown can end it while the
    // fixture lives on.
    std::optional<FakeHub> server_;
    models::HubSettings settings_;
    Recorder report_;
};

// Well-formed ids that belong to none of the files served: a listing with them parses, and the
// download then fails its checksum.
const std::string oid40(40, 'a'), oid64(64, 'b');

// Writes the same size in both places, since parseTree refuses an entry whose two sizes differ.
// Without `lfs` the entry describes a file kept in git.
std::string fileEntry(const std::string& path, std::size_t size, const std::string& lfs = {}) {
    return "{\"type\":\"file\",\"oid\":\"" + oid40 + "\",\"size\":" + std::to_string(size) + ",\"path\":\"" + path +
           "\"" + (lfs.empty() ? "" : ",\"lfs\":{\"oid\":\"" + lfs + "\",\"size\":" + std::to_string(size) + "}") + "}";
}

TEST_F(PullTest, CasesAgainstALoopbackHub) {
    struct Case {
        const char* name;
        std::vector<std::string> paths;
        std::function<void(PullTest&)> prepare;
        // Empty means that the pull must return without a Failure.
        std::optional<ModelsError> error;
        // Compared as a whole, so a leftover ".part" file fails the case too.
        std::set<std::string> stored;          // the files the store holds afterwards
        std::vector<std::string> asked = {};   // lines the hub's log holds ("path\trange\t")
        std::vector<std::string> unasked = {}; // and lines it does not
        std::string repository = "test/voice";
    };
    // The returned function holds its own copy of the bytes, because it runs long after this call
    // has ended.
    const auto partial = [](std::string bytes) {
        return [bytes](PullTest& t) { write(t.stored("voice.onnx.part"), bytes); };
    };
    const auto listing = [](std::string json) {
        return [json](PullTest& t) { write(t.hub_ / "test/voice.listing.json", json); };
    };
    const auto nothing = [](PullTest&) {};
    // Ends with the tab before the range. Adding another tab therefore matches a request without a
    // range, and adding "bytes=120000-\t" matches a resumed one.
    const std::string voiceGet = "/lfs/test/voice/resolve/main/voice.onnx\t";
    // A stale part is first resumed and, once the result fails its checksum, fetched whole, so
    // both requests are expected. A part of 200004 bytes exceeds the listed 200000 and is dropped
    // without a ranged request. The false body for the git file has the right length, so only its
    // id gives it away. A lone "/" among the unasked lines means no request at all, as every
    // logged path contains one.
    const Case cases[] = {
        {"the whole repository", {}, nothing, {}, {allFiles, allFiles + 4}},
        {"a folder by its slash", {"sub/"}, nothing, {}, {"sub/deep/more.onnx", "sub/notes.txt"}},
        {"a folder by its name", {"sub"}, nothing, {}, {"sub/deep/more.onnx", "sub/notes.txt"}},
        {"one file", {"voice.onnx.json"}, nothing, {}, {"voice.onnx.json"}, {}, {voiceGet}},
        {"a partial file is resumed where it stopped",
         {"voice.onnx"},
         partial(voice.substr(0, 120000)),
         {},
         {"voice.onnx"},
         {voiceGet + "bytes=120000-\t"},
         {voiceGet + "\t"}},
        {"a stale partial file is fetched afresh",
         {"voice.onnx"},
         partial(std::string(120000, 'x')),
         {},
         {"voice.onnx"},
         {voiceGet + "bytes=120000-\t", voiceGet + "\t"}},
        {"a partial file longer than the file is dropped",
         {"voice.onnx"},
         partial(voice + "tail"),
         {},
         {"voice.onnx"},
         {voiceGet + "\t"}},
        {"a file already there is left alone",
         {"voice.onnx.json"},
         [](PullTest& t) { write(t.stored("voice.onnx.json"), config); },
         {},
         {"voice.onnx.json"},
         {},
         {"/resolve/"}},
        {"a file already there but changed is fetched again",
         {"voice.onnx.json"},
         [](PullTest& t) { write(t.stored("voice.onnx.json"), "{}"); },
         {},
         {"voice.onnx.json"}},
        {"an LFS file whose sha256 differs is refused",
         {"voice.onnx"},
         listing("[" + fileEntry("voice.onnx", voice.size(), oid64) + "]"),
         ModelsError::checksumMismatch,
         {}},
        {"a git file whose blob id differs is refused",
         {"voice.onnx.json"},
         [&](PullTest& t) { write(t.hub_ / "test/voice.body.voice.onnx.json", std::string(config.size(), 'y')); },
         ModelsError::checksumMismatch,
         {}},
        {"a body longer than listed is cut off and refused",
         {"voice.onnx"},
         [](PullTest& t) { write(t.hub_ / "test/voice.body.voice.onnx", voice + voice); },
         ModelsError::checksumMismatch,
         {}},
        {"a stalled transfer gives up and keeps its bytes for the next pull",
         {"voice.onnx"},
         [](PullTest& t) {
             // One second instead of the default 10 keeps the case short. The requests expected
             // start at 0, 100000 and 150000, each where the bytes kept so far end, and the part
             // stays in the store after the last failure.
             t.settings_.downloadSeconds = 1;
             write(t.hub_ / "test/voice.stall.voice.onnx", "");
         },
         ModelsError::networkFailed,
         {"voice.onnx.part"},
         {voiceGet + "\t", voiceGet + "bytes=100000-\t", voiceGet + "bytes=150000-\t"}},
        {"a listing that climbs out of the store is refused",
         {},
         listing("[" + fileEntry("../../../../escape", 5) + "]"),
         ModelsError::invalidListing,
         {},
         {},
         {"/resolve/"}},
        {"a listing with an absolute path is refused",
         {},
         listing("[" + fileEntry("/tmp/escape", 5) + "]"),
         ModelsError::invalidListing,
         {}},
        {"a listing with a climb inside a path is refused",
         {},
         listing("[" + fileEntry("sub/../../escape", 5) + "]"),
         ModelsError::invalidListing,
         {}},
        {"a listing with a path outside the folder asked for is refused",
         {"sub/"},
         listing("[" + fileEntry("voice.onnx", voice.size(), oid64) + "]"),
         ModelsError::invalidListing,
         {}},
        {"a listing that is not JSON is refused", {}, listing("[{\"type\":"), ModelsError::invalidListing, {}},
        {"offline nothing is asked",
         {"voice.onnx"},
         [](PullTest& t) { t.settings_.offline = true; },
         ModelsError::offline,
         {},
         {},
         {"/"}},
        {"offline a file already there will do",
         {"voice.onnx.json"},
         [](PullTest& t) {
             t.settings_.offline = true;
             write(t.stored("voice.onnx.json"), config);
         },
         {},
         {"voice.onnx.json"},
         {},
         {"/"}},
        {"offline a folder the store has nothing of cannot be answered",
         {"sub/"},
         [](PullTest& t) { t.settings_.offline = true; },
         ModelsError::offline,
         {}},
        {"an unknown repository", {}, nothing, ModelsError::notFound, {}, {"/api/models/test/none\t"}, {}, "test/none"},
        {"an unknown file", {"none.onnx"}, nothing, ModelsError::notFound, {}},
        {"an unknown folder", {"none/"}, nothing, ModelsError::notFound, {}},
        {"an unsafe path asked for", {"../voice.onnx"}, nothing, ModelsError::usage, {}, {}, {"/"}},
        {"the token goes to the hub as a bearer token, not to another host",
         {"voice.onnx.json", "voice.onnx"},
         [](PullTest& t) { t.settings_.token = "s3cret"; },
         {},
         {"voice.onnx.json", "voice.onnx"},
         {"/resolve/main/voice.onnx.json\t\tBearer s3cret\n", "/lfs/test/voice/resolve/main/voice.onnx\t\t\n"},
         {"/lfs/test/voice/resolve/main/voice.onnx\t\tBearer"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // GoogleTest has already called SetUp once and will call TearDown at the end, so this
        // order keeps the calls in pairs.
        TearDown();
        SetUp();
        // SetUp does not reset the report, so paths from the previous row would otherwise remain.
        report_ = {};
        // Has to follow SetUp, which would overwrite changed settings and move the folders.
        c.prepare(*this);
        std::optional<ModelsError> error;
        try {
            pull(c.repository, c.paths);
        } catch (const models::Failure& failure) {
            error = failure.error();
        }
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(written(), c.stored);
        // Contents are compared after a success only; a failed pull may leave a ".part" file,
        // which the hub has no counterpart for.
        for (const std::string& file : c.stored)
            if (!c.error) {
                EXPECT_EQ(read(stored(file)), read(hub_ / "test/voice" / file)) << file;
            }
        const std::string log = requests();
        for (const std::string& line : c.asked) EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
        for (const std::string& line : c.unasked) EXPECT_EQ(log.find(line), std::string::npos) << line << "\n" << log;
        // Offline the hub is not asked, so no licence can be expected, and a failed pull may end
        // before it is reported.
        if (!c.error && !settings_.offline) {
            EXPECT_EQ(report_.licence_, "mit");
        }
    }
}

TEST_F(PullTest, OfflineWhatTheStoreHasWillDoUnchecked) {
    settings_.offline = true;
    // Differs from the hub's copy on purpose: offline there is no listing to check it against, so
    // it is still accepted.
    write(stored("sub/notes.txt"), "changed\n");
    // Shares the letters "sub" but lies outside the folder, so it is missing from the first result
    // and appears when the whole repository is asked for.
    write(stored("sub.txt"), "not below sub/");
    write(stored("voice.onnx.json"), config);
    // An unfinished download does not count as present: it is in neither expected set.
    write(stored("voice.onnx.part"), "partial");
    pull("test/voice", {"sub", "voice.onnx.json"});
    EXPECT_EQ(report_.present_, (std::set<std::string>{"sub/notes.txt", "voice.onnx.json"}));
    report_ = {};
    pull("test/voice", {});
    EXPECT_EQ(report_.present_, (std::set<std::string>{"sub.txt", "sub/notes.txt", "voice.onnx.json"}));
    EXPECT_EQ(requests(), "");
}

TEST_F(PullTest, ASecondPullFindsEverythingInPlace) {
    pull("test/voice", {});
    EXPECT_EQ(report_.fetched_.size(), 4u);
    // Drops the first pull's requests, which contain "/resolve/" and would fail the last check on
    // the log.
    fs::remove(hub_ / "requests.log");
    report_ = {};
    pull("test/voice", {});
    EXPECT_TRUE(report_.fetched_.empty());
    EXPECT_EQ(report_.present_, (std::set<std::string>{allFiles, allFiles + 4}));
    // The second pull may still ask for the listing, but it must request no file contents; the
    // paths of those requests contain "/resolve/".
    EXPECT_EQ(requests().find("/resolve/"), std::string::npos);
    // Files are data: never executable.
    for (const std::string& file : allFiles)
        EXPECT_EQ(fs::status(stored(file)).permissions() & fs::perms::owner_exec, fs::perms::none) << file;
}

} // namespace
