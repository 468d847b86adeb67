/*
 * Lists the files each folder of a store holds, with their sizes, and marks the copies that a
 * lookup through the whole store picks. Each folder is read through a store of its own, so a copy
 * that loses to another folder's is listed too.
 */
#include "Survey.hpp"

#include <system_error>

namespace models {

namespace fs = std::filesystem;
using support::ModelStore;

std::vector<SurveyFolder> survey(const ModelStore& store, const std::string& repository) {
    std::vector<SurveyFolder> folders;
    for (const ModelStore::Folder& folder : store.folders()) {
        SurveyFolder surveyed{folder, false, {}};
        std::error_code error;
        // A missing folder still gets its entry, with no exception thrown.
        surveyed.exists = !folder.path.empty() && fs::is_directory(folder.path, error);
        const ModelStore one({folder});
        std::vector<std::string> repositories = repository.empty() ? one.repositories() : std::vector{repository};
        for (const std::string& name : repositories) {
            for (std::string& path : one.list(name)) {
                const auto file = one.find(name, path);
                if (!file) continue;
                const auto size = fs::file_size(*file, error);
                // This must come before the next line, which moves path away. A file whose size
                // cannot be read is listed with 0.
                const bool used = store.find(name, path) == file;
                surveyed.files.push_back({name, std::move(path), error ? 0 : static_cast<std::uint64_t>(size), used});
            }
        }
        folders.push_back(std::move(surveyed));
    }
    return folders;
}

} // namespace models
