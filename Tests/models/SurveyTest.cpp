// What `nubra-models list` shows: each folder's files, in the programs'
// search order, with the copies an earlier folder hides marked.
#include "Survey.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <tuple>

namespace {

namespace fs = std::filesystem;
using support::ModelStore;

// Parent folders are made first because an ofstream does not create them. The stream is a
// temporary, so it is closed at the end of the statement and the file has its full size before
// anything surveys it.
void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

TEST(Survey, EveryFolderInSearchOrderWithHiddenCopiesMarked) {
    std::string pattern = (fs::temp_directory_path() / "nubra-survey-XXXXXX").string();
    // mkdtemp overwrites the six X's in the string's own buffer, so the root path can only be
    // built from it after this call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path root = pattern, user = root / "user", package = root / "package", cache = root / "hub";
    // The contents differ in length so that the size tells the copies of a.onnx apart: 4 bytes
    // here, 8 in the package folder.
    write(user / "rhasspy/piper-voices/en/a.onnx", "user");
    write(user / "rhasspy/piper-voices/en/b.onnx.part", "partial");
    write(user / ".trash/x/y.onnx", "hidden");
    write(package / "rhasspy/piper-voices/en/a.onnx", "package!");
    write(package / "rhasspy/piper-voices/en/c.onnx", "c");
    // The text of refs/main names the snapshot folder to look in; the repository below that has no
    // refs is expected nowhere.
    write(cache / "models--onnx-community--whisper-base/refs/main", "rev1");
    write(cache / "models--onnx-community--whisper-base/snapshots/rev1/config.json", "{}");
    write(cache / "models--no-ref--here/snapshots/rev1/config.json", "{}");
    const ModelStore store({{user, ModelStore::Layout::store},
                            {package, ModelStore::Layout::store},
                            {cache, ModelStore::Layout::hubCache},
                            {root / "absent", ModelStore::Layout::store}});

    // A repository present in two folders is named once.
    EXPECT_EQ(store.repositories(), (std::vector<std::string>{"onnx-community/whisper-base", "rhasspy/piper-voices"}));
    const auto folders = models::survey(store, "");
    // A folder that does not exist keeps its place, so the indexes below follow the order given to
    // the store.
    ASSERT_EQ(folders.size(), 4u);
    using Row = std::tuple<std::string, std::string, std::uint64_t, bool>;
    const auto rows = [](const models::SurveyFolder& folder) {
        std::vector<Row> found;
        for (const auto& f : folder.files) found.emplace_back(f.repository, f.path, f.size, f.used);
        return found;
    };
    EXPECT_EQ(rows(folders[0]), (std::vector<Row>{{"rhasspy/piper-voices", "en/a.onnx", 4, true}}));
    // Hiding goes file by file: a.onnx is hidden by the user's copy, while c.onnx of the same
    // repository is used.
    EXPECT_EQ(rows(folders[1]), (std::vector<Row>{{"rhasspy/piper-voices", "en/a.onnx", 8, false},
                                                  {"rhasspy/piper-voices", "en/c.onnx", 1, true}}));
    EXPECT_EQ(rows(folders[2]), (std::vector<Row>{{"onnx-community/whisper-base", "config.json", 2, true}}));
    EXPECT_TRUE(folders[2].exists);
    EXPECT_FALSE(folders[3].exists);
    EXPECT_TRUE(folders[3].files.empty());

    const auto one = models::survey(store, "onnx-community/whisper-base");
    // Folders without the wanted repository stay in the result with no files, so the hub cache is
    // still at index 2.
    EXPECT_TRUE(one[0].files.empty());
    EXPECT_EQ(rows(one[2]), rows(folders[2]));
    fs::remove_all(root);
}

} // namespace
