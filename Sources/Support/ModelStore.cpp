/*
 * Resolves a repository name and a path inside it to a file on disk by trying an ordered list of
 * folders, and reports what those folders hold. The list is fixed at construction; lookups read
 * the disk afresh on each call and keep no results. Both folder layouts meet in repositoryRoot,
 * which turns a folder and a repository into the directory that find and list work beneath. Names
 * from the caller are checked before they are joined to a folder, and file system errors count as
 * absence.
 */
#include "ModelStore.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <system_error>

namespace support {

namespace fs = std::filesystem;

namespace {

// An unset variable and an empty one both come back as an empty string, so callers need a single
// test.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// $NAME when set and not empty, else $HOME/fallback (nothing without a home).
std::optional<fs::path> baseFolder(const char* name, const char* fallback) {
    if (std::string value = environment(name); !value.empty()) return fs::path(value);
    if (std::string home = environment("HOME"); !home.empty()) return fs::path(home) / fallback;
    return std::nullopt;
}

// A '/' fails here too, being neither in the set nor in the extras passed below, so an accepted
// part is exactly one path component.
bool isNamePart(std::string_view part, std::string_view extra) {
    if (part.empty() || part == "." || part == "..") return false;
    return std::all_of(part.begin(), part.end(), [&](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
               c == '.' || extra.find(c) != std::string_view::npos;
    });
}

bool isRegularFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

} // namespace

ModelStore::ModelStore(std::vector<Folder> folders) : folders_(std::move(folders)) {}

// Each branch of the first choice pushes an entry, if need be with an empty path, because
// userFolder takes the front entry to be the user's.
ModelStore ModelStore::fromEnvironment(const std::vector<fs::path>& packageFolders) {
    std::vector<Folder> folders;
    if (std::string chosen = environment("NUBRA_MODELS_DIR"); !chosen.empty())
        folders.push_back({chosen, Layout::store});
    else if (auto data = baseFolder("XDG_DATA_HOME", ".local/share"))
        folders.push_back({*data / "nubra" / "models", Layout::store});
    else
        folders.push_back({fs::path(), Layout::store}); // no user folder: nothing is found or written there
    for (const fs::path& folder : packageFolders) folders.push_back({folder, Layout::store});
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    // The first parent_path drops the program's name and the second its bin folder, which leaves
    // the prefix.
    if (!error && program.has_parent_path())
        folders.push_back({program.parent_path().parent_path() / "share" / "nubra" / "models", Layout::store});
    // HF_HUB_CACHE names the hub folder itself, while the other two name a parent of it. With none
    // of them usable, no cache entry is added.
    if (std::string cache = environment("HF_HUB_CACHE"); !cache.empty())
        folders.push_back({cache, Layout::hubCache});
    else if (std::string home = environment("HF_HOME"); !home.empty())
        folders.push_back({fs::path(home) / "hub", Layout::hubCache});
    else if (auto cacheHome = baseFolder("XDG_CACHE_HOME", ".cache"))
        folders.push_back({*cacheHome / "huggingface" / "hub", Layout::hubCache});
    return ModelStore(std::move(folders));
}

bool ModelStore::isRepositoryName(std::string_view repository) {
    const auto slash = repository.find('/');
    if (slash == std::string_view::npos) return false;
    // Only the first slash splits, so "a/b/c" fails on the slash left in "b/c".
    return isNamePart(repository.substr(0, slash), {}) && isNamePart(repository.substr(slash + 1), {});
}

bool ModelStore::isModelPath(std::string_view path) {
    if (path.empty()) return false;
    while (true) {
        const auto slash = path.find('/');
        // Without a slash the npos length takes the whole rest. "en/" passes "en", then fails on
        // the empty part behind the slash.
        if (!isNamePart(path.substr(0, slash), "+@,=")) return false;
        if (slash == std::string_view::npos) return true;
        path.remove_prefix(slash + 1);
    }
}

std::optional<fs::path> ModelStore::repositoryRoot(const Folder& folder, std::string_view repository) {
    // An empty folder path must stop here: joined to a name, it would give a path relative to the
    // working directory.
    if (folder.path.empty() || !isRepositoryName(repository)) return std::nullopt;
    if (folder.layout == Layout::store) return folder.path / fs::path(std::string(repository));
    std::string cached = "models--" + std::string(repository);
    // The name check has ensured exactly one slash, so find cannot miss: "owner/name" ends up as
    // "models--owner--name".
    cached.replace(cached.find('/'), 1, "--");
    const fs::path model = folder.path / cached;
    std::ifstream ref(model / "refs" / "main");
    std::string revision;
    // The revision comes from a file and becomes a path component, so it must pass as a single
    // name. Reading with >> leaves out the trailing newline.
    if (!(ref >> revision) || !isNamePart(revision, {})) return std::nullopt;
    return model / "snapshots" / revision;
}

std::optional<fs::path> ModelStore::find(std::string_view repository, std::string_view path) const {
    if (!isModelPath(path)) return std::nullopt;
    for (const Folder& folder : folders_) {
        auto root = repositoryRoot(folder, repository);
        if (!root) continue;
        // isModelPath has refused a leading slash; operator/ would let an absolute path replace
        // the root.
        fs::path file = *root / fs::path(std::string(path));
        if (isRegularFile(file)) return file;
    }
    return std::nullopt;
}

std::vector<std::string> ModelStore::list(std::string_view repository, std::string_view prefix) const {
    std::set<std::string> found;
    for (const Folder& folder : folders_) {
        auto root = repositoryRoot(folder, repository);
        if (!root) continue;
        std::error_code error;
        // A missing root sets the error, which skips the loop and moves on to the next folder.
        fs::recursive_directory_iterator it(*root, fs::directory_options::follow_directory_symlink, error), end;
        for (; !error && it != end; it.increment(error)) {
            const std::string name = it->path().filename().string();
            if (name.starts_with('.')) {
                // Without this the iterator would still descend into the hidden directory and list
                // its files.
                if (it->is_directory(error)) it.disable_recursion_pending();
                continue;
            }
            if (name.ends_with(".part") || !isRegularFile(it->path())) continue;
            std::string relative = it->path().lexically_relative(*root).generic_string();
            if (relative.starts_with(prefix) && isModelPath(relative)) found.insert(std::move(relative));
        }
    }
    return {found.begin(), found.end()};
}

std::vector<std::string> ModelStore::repositories() const {
    std::set<std::string> found;
    // Gives the names of the direct, non-hidden subdirectories; a folder that cannot be opened
    // gives none.
    const auto subfolders = [](const fs::path& folder) {
        std::vector<std::string> names;
        std::error_code error;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
            if (!it->path().filename().string().starts_with('.') && it->is_directory(error))
                names.push_back(it->path().filename().string());
        return names;
    };
    for (const Folder& folder : folders_) {
        if (folder.path.empty()) continue;
        for (const std::string& owner : subfolders(folder.path)) {
            if (folder.layout == Layout::store) {
                for (const std::string& name : subfolders(folder.path / owner))
                    if (isRepositoryName(owner + "/" + name)) found.insert(owner + "/" + name);
                continue;
            }
            // models--owner--name
            if (!owner.starts_with("models--")) continue;
            const std::string cached = owner.substr(8);
            // The first "--" separates owner and name: "a--b--c" gives "a/b--c", which
            // repositoryRoot maps back to the same folder.
            const auto dashes = cached.find("--");
            if (dashes == std::string::npos) continue;
            const std::string repository = cached.substr(0, dashes) + "/" + cached.substr(dashes + 2);
            // Requires a readable refs/main, so an entry that find could not resolve is not
            // reported.
            if (repositoryRoot(folder, repository)) found.insert(repository);
        }
    }
    return {found.begin(), found.end()};
}

const fs::path& ModelStore::userFolder() const {
    // Static because a reference to it is returned and must outlive the call.
    static const fs::path none;
    return folders_.empty() ? none : folders_.front().path;
}

} // namespace support
