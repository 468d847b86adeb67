#pragma once

#include "Support/ModelStore.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace models {

// What each folder of the store holds, in the order the programs search them.
struct SurveyFile {
    std::string repository;
    std::string path;
    std::uint64_t size = 0;
    bool used = true; // false when an earlier folder has the same file, which the programs take
};
struct SurveyFolder {
    support::ModelStore::Folder folder;
    bool exists = false;
    std::vector<SurveyFile> files; // by repository, then path
};

// Every model file of `store`, or only those of `repository` when it is not empty.
[[nodiscard]] std::vector<SurveyFolder> survey(const support::ModelStore& store, const std::string& repository);

} // namespace models
