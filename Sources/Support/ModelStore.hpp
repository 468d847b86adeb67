#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace support {

// Where the programs find their models. A model file is named as on the model
// hub: a repository ("owner/name") and a path inside it ("en/en_US/x.onnx").
// Nothing here downloads; `nubra-models pull` fills the user's folder.
//
// Folders are searched in order, the first that has the file wins:
//  1. the user's folder: $NUBRA_MODELS_DIR when set and not empty, else
//     ${XDG_DATA_HOME:-$HOME/.local/share}/nubra/models,
//     laid out as FOLDER/owner/name/path;
//  2. the package's folders (those given, then PREFIX/share/nubra/models
//     beside the running program), laid out the same way;
//  3. the hub's own cache: $HF_HUB_CACHE, else $HF_HOME/hub, else
//     ${XDG_CACHE_HOME:-$HOME/.cache}/huggingface/hub, laid out as
//     CACHE/models--owner--name/snapshots/REVISION/path with REVISION the one
//     refs/main names.
class ModelStore {
public:
    enum class Layout { store, hubCache };
    struct Folder {
        std::filesystem::path path;
        Layout layout = Layout::store;
    };

    explicit ModelStore(std::vector<Folder> folders);

    // The folders above from the process's environment; `packageFolders` come
    // before the installed one (a build tree's, for instance).
    [[nodiscard]] static ModelStore fromEnvironment(const std::vector<std::filesystem::path>& packageFolders = {});

    // The file, in the first folder that has it as a regular file (or a link
    // to one). Nothing for a name that is not a plain repository name and
    // relative path (no "..", no leading "/", no empty part).
    [[nodiscard]] std::optional<std::filesystem::path> find(std::string_view repository, std::string_view path) const;

    // The paths inside `repository` that start with `prefix`, each once (the
    // first folder's wins), sorted. Hidden files and partial downloads are
    // left out.
    [[nodiscard]] std::vector<std::string> list(std::string_view repository, std::string_view prefix = {}) const;

    // The repositories that some folder holds ("owner/name"), each once, sorted.
    [[nodiscard]] std::vector<std::string> repositories() const;

    // Where `nubra-models pull` writes: the user's folder.
    [[nodiscard]] const std::filesystem::path& userFolder() const;

    [[nodiscard]] const std::vector<Folder>& folders() const { return folders_; }

    // "owner/name" with letters, digits, '-', '_' and '.', neither part empty
    // nor "." or "..".
    [[nodiscard]] static bool isRepositoryName(std::string_view repository);
    // A relative path of such parts (and '+', '@', ',' and '='), joined by '/'.
    [[nodiscard]] static bool isModelPath(std::string_view path);

private:
    // The folder that holds the repository's files in `folder`, if any.
    [[nodiscard]] static std::optional<std::filesystem::path> repositoryRoot(const Folder& folder,
                                                                             std::string_view repository);

    std::vector<Folder> folders_;
};

} // namespace support
