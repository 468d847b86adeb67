#include "Pull.hpp"

#include "Digest.hpp"
#include "ModelsError.hpp"
#include "Support/FileDescriptor.hpp"
#include "Support/ModelStore.hpp"
#include "Support/StreamIo.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace models {

namespace fs = std::filesystem;

namespace {

using support::FileDescriptor;
using support::ModelStore;

// Tries at one file within one pull: a transfer cut short is resumed, a
// stale partial file is discarded once and fetched afresh.
constexpr int maxAttempts = 4;

[[nodiscard]] bool matchesDescriptor(int fd, const HubEntry& entry) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || static_cast<std::uint64_t>(status.st_size) != entry.size) return false;
    const bool lfs = !entry.sha256.empty();
    Digest digest(lfs ? Digest::Kind::sha256 : Digest::Kind::sha1);
    if (!lfs) { // git's blob id: the header "blob SIZE\0", then the content
        const std::string header = "blob " + std::to_string(entry.size);
        digest.update(header.c_str(), header.size() + 1);
    }
    std::vector<char> buffer(1 << 20);
    for (std::uint64_t offset = 0; offset < entry.size;) {
        const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        digest.update(buffer.data(), static_cast<std::size_t>(got));
        offset += static_cast<std::uint64_t>(got);
    }
    return digest.hex() == (lfs ? entry.sha256 : entry.gitSha1);
}

// The body of one transfer, written to the partial file after the bytes it
// already holds.
class PartBody : public HttpBody {
public:
    PartBody(int fd, std::uint64_t have, const HubEntry& entry, PullReport& report)
        : fd_(fd), have_(have), from_(have), entry_(entry), report_(report) {}

    bool begin(long status, std::uint64_t rangeStart) override {
        if (status == 206 && rangeStart == have_) return true;
        if (status != 200) return refuse(ModelsError::networkFailed, "the hub sent another range");
        // The whole file after all: start again from its first byte.
        if (have_ > 0 && (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0))
            return refuse(ModelsError::writeFailed, "cannot truncate");
        have_ = from_ = 0;
        return true;
    }

    bool take(const char* data, std::size_t size) override {
        if (size > entry_.size - have_) return refuse(ModelsError::checksumMismatch, "longer than the hub lists it");
        if (!support::writeAll(fd_, std::string_view(data, size)))
            return refuse(ModelsError::writeFailed, "cannot write");
        have_ += size;
        return true;
    }

    void progress(std::uint64_t received) override { report_.progress(entry_, from_ + received); }

    [[nodiscard]] std::uint64_t have() const { return have_; }
    // Why the body stopped the transfer, if it did.
    [[nodiscard]] const std::optional<Failure>& refusal() const { return refusal_; }

private:
    bool refuse(ModelsError error, const std::string& why) {
        refusal_.emplace(error, entry_.path + ": " + why);
        return false;
    }

    int fd_;
    std::uint64_t have_, from_;
    const HubEntry& entry_;
    PullReport& report_;
    std::optional<Failure> refusal_;
};

[[nodiscard]] std::uint64_t sizeOf(int fd) {
    struct stat status {};
    return ::fstat(fd, &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
}

// A transfer the body stopped: bytes that are not the file's are not kept.
[[noreturn]] void refused(const Failure& failure, const fs::path& part) {
    if (failure.error() == ModelsError::checksumMismatch) ::unlink(part.c_str());
    throw failure;
}

void fetchFile(Hub& hub, const std::string& repository, const fs::path& root, const HubEntry& entry,
               PullReport& report) {
    // The listing's reader refuses such paths already; a path that is not
    // plain never reaches the file system all the same.
    if (!ModelStore::isModelPath(entry.path)) throw Failure(ModelsError::invalidListing, entry.path);
    const fs::path target = root / entry.path;
    const fs::path part = fs::path(target.string() + ".part");
    if (matches(target, entry)) {
        report.present(entry);
        return;
    }
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    if (error) throw Failure(ModelsError::writeFailed, target.parent_path().string() + ": " + error.message());

    // Never executable, never through a link: the file is data for the programs.
    FileDescriptor fd(::open(part.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd) throw Failure(ModelsError::writeFailed, part.string() + ": " + std::strerror(errno));
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) throw Failure(ModelsError::busy, part.string());
        throw Failure(ModelsError::writeFailed, part.string() + ": " + std::strerror(errno));
    }
    std::uint64_t have = sizeOf(fd.get());
    if (have > entry.size) {
        if (::ftruncate(fd.get(), 0) != 0) throw Failure(ModelsError::writeFailed, part.string());
        have = 0;
    }
    if (::lseek(fd.get(), static_cast<off_t>(have), SEEK_SET) < 0)
        throw Failure(ModelsError::writeFailed, part.string() + ": " + std::strerror(errno));

    for (int attempt = 1;; ++attempt) {
        const std::uint64_t startedAt = have;
        if (have < entry.size) {
            report.fetching(entry, have);
            PartBody body(fd.get(), have, entry, report);
            try {
                hub.download(repository, entry.path, have, body);
            } catch (const Failure& failure) {
                if (body.refusal()) refused(*body.refusal(), part);
                // A transfer cut short is taken up again where it stopped.
                if (failure.error() != ModelsError::networkFailed || attempt >= maxAttempts) throw;
                have = sizeOf(fd.get());
                continue;
            }
            if (body.refusal()) refused(*body.refusal(), part);
            have = body.have();
            if (have != entry.size) {
                if (attempt >= maxAttempts) throw Failure(ModelsError::networkFailed, entry.path + ": cut short");
                continue;
            }
        }
        if (matchesDescriptor(fd.get(), entry)) {
            if (::fsync(fd.get()) != 0 || ::rename(part.c_str(), target.c_str()) != 0)
                throw Failure(ModelsError::writeFailed, target.string() + ": " + std::strerror(errno));
            report.fetched(entry);
            return;
        }
        // Bytes kept from an earlier pull may belong to another version of
        // the file: they are dropped and the file fetched whole, once.
        if (startedAt > 0 && attempt < maxAttempts) {
            if (::ftruncate(fd.get(), 0) != 0 || ::lseek(fd.get(), 0, SEEK_SET) != 0)
                throw Failure(ModelsError::writeFailed, part.string());
            have = 0;
            continue;
        }
        ::unlink(part.c_str());
        throw Failure(ModelsError::checksumMismatch, repository + ": " + entry.path);
    }
}

// The request's paths as the hub's files, each once, in path order.
std::map<std::string, HubEntry> resolve(Hub& hub, const PullRequest& request) {
    std::map<std::string, HubEntry> files;
    const auto addFiles = [&](const std::vector<HubEntry>& entries) {
        bool any = false;
        for (const HubEntry& entry : entries) {
            if (entry.kind != HubEntry::Kind::file) continue;
            files.emplace(entry.path, entry);
            any = true;
        }
        return any;
    };
    if (request.paths.empty() && !addFiles(hub.tree(request.repository, "", true)))
        throw Failure(ModelsError::notFound, request.repository + ": no files");
    std::map<std::string, std::vector<HubEntry>> folders; // listings of parent folders, one level deep
    for (std::string path : request.paths) {
        const bool folder = path.ends_with('/');
        while (path.ends_with('/')) path.pop_back();
        const std::string what = request.repository + ": " + path + (folder ? "/" : "");
        if (folder) {
            if (!addFiles(hub.tree(request.repository, path, true))) throw Failure(ModelsError::notFound, what);
            continue;
        }
        const auto slash = path.rfind('/');
        const std::string parent = slash == std::string::npos ? std::string() : path.substr(0, slash);
        auto listed = folders.find(parent);
        if (listed == folders.end())
            listed = folders.emplace(parent, hub.tree(request.repository, parent, false)).first;
        const auto entry = std::find_if(listed->second.begin(), listed->second.end(),
                                        [&](const HubEntry& e) { return e.path == path; });
        if (entry == listed->second.end()) throw Failure(ModelsError::notFound, what);
        if (entry->kind == HubEntry::Kind::file)
            files.emplace(path, *entry);
        else if (!addFiles(hub.tree(request.repository, path, true)))
            throw Failure(ModelsError::notFound, what);
    }
    return files;
}

} // namespace

bool matches(const fs::path& file, const HubEntry& entry) {
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    return matchesDescriptor(fd.get(), entry);
}

void pull(Hub& hub, const fs::path& userFolder, const PullRequest& request, PullReport& report) {
    if (!ModelStore::isRepositoryName(request.repository))
        throw Failure(ModelsError::usage, "not a repository name: " + request.repository);
    for (const std::string& path : request.paths) {
        std::string_view plain = path;
        while (plain.ends_with('/')) plain.remove_suffix(1);
        if (!ModelStore::isModelPath(plain)) throw Failure(ModelsError::usage, "not a plain relative path: " + path);
    }
    if (userFolder.empty())
        throw Failure(ModelsError::writeFailed, "no folder to write to: set NUBRA_MODELS_DIR or HOME");
    const fs::path root = userFolder / request.repository;

    if (hub.settings().offline) {
        // Without the hub there is nothing to check against: what the user's
        // folder already has of each path (the file, or the files below the
        // folder) is taken as it is; a path it has nothing of cannot be met.
        const ModelStore user({{userFolder, ModelStore::Layout::store}});
        std::set<std::string> found;
        const std::vector<std::string> everything{""};
        for (const std::string& path : request.paths.empty() ? everything : request.paths) {
            std::string plain = path;
            while (plain.ends_with('/')) plain.pop_back();
            std::vector<std::string> files;
            if (!path.ends_with('/') && user.find(request.repository, plain)) files.push_back(plain);
            if (files.empty()) files = user.list(request.repository, plain.empty() ? plain : plain + "/");
            if (files.empty())
                throw Failure(ModelsError::offline, request.repository + (path.empty() ? "" : ": " + path));
            found.insert(files.begin(), files.end());
        }
        for (const std::string& path : found) report.unchecked(path);
        return;
    }

    report.licence(request.repository, hub.licence(request.repository));
    for (const auto& [path, entry] : resolve(hub, request)) fetchFile(hub, request.repository, root, entry, report);
}

} // namespace models
