/*
 * Checks how a model file is found across an ordered list of folders, and how that list is built
 * from environment variables. Both tests work beneath a temporary folder that the fixture creates
 * before each test and removes after it. The first fills two plain folders and one in the hub's
 * cache layout, then compares lookups and listings with them. The second changes the process
 * environment for each case and puts it back before checking the result.
 */
#include "Support/ModelStore.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using support::ModelStore;

class ModelStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so it needs a writable string, and afterwards pattern
        // holds the real folder name.
        std::string pattern = (fs::temp_directory_path() / "models-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override { fs::remove_all(root_); }

    // Creates the parent folders first, because an ofstream does not make them and would write
    // nothing.
    fs::path write(const fs::path& file, const std::string& text = "x") {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text;
        return file;
    }

    fs::path root_;
};

TEST_F(ModelStoreTest, FirstFolderThatHasTheFileWins) {
    const fs::path user = root_ / "user", package = root_ / "package", cache = root_ / "hub";
    write(user / "rhasspy/piper-voices/en/a.onnx", "user");
    write(package / "rhasspy/piper-voices/en/a.onnx", "package");
    write(package / "rhasspy/piper-voices/en/b.onnx", "package");
    // Neither this file in a hidden folder nor the .part file after it may show up in the listing
    // below.
    write(package / "rhasspy/piper-voices/.cache/c.onnx");
    write(package / "rhasspy/piper-voices/en/d.onnx.part");
    // The hub's own layout: refs/main names the snapshot; files are links into blobs.
    const fs::path model = cache / "models--onnx-community--whisper-base";
    // The reference ends in a newline, which must not become part of the snapshot's folder name.
    write(model / "refs/main", "abc123\n");
    write(model / "blobs/0f00", "blob");
    fs::create_directories(model / "snapshots/abc123/onnx");
    // A relative link target counts from the link's own folder: three steps up from
    // snapshots/abc123/onnx is the model folder that holds blobs.
    fs::create_symlink("../../../blobs/0f00", model / "snapshots/abc123/onnx/encoder.onnx");
    // refs/main does not name this snapshot, so its decoder must not be found.
    write(model / "snapshots/old999/onnx/decoder.onnx");

    // The order matters: en/a.onnx is in both user and package, and the copy in user must win.
    const ModelStore store({{user, ModelStore::Layout::store},
                            {package, ModelStore::Layout::store},
                            {cache, ModelStore::Layout::hubCache}});
    struct Case {
        const char* repository;
        const char* path;
        std::optional<fs::path> found;
    };
    const Case cases[] = {
        {"rhasspy/piper-voices", "en/a.onnx", user / "rhasspy/piper-voices/en/a.onnx"},
        {"rhasspy/piper-voices", "en/b.onnx", package / "rhasspy/piper-voices/en/b.onnx"},
        {"onnx-community/whisper-base", "onnx/encoder.onnx", model / "snapshots/abc123/onnx/encoder.onnx"},
        {"onnx-community/whisper-base", "onnx/decoder.onnx", std::nullopt}, // not in the main revision
        {"rhasspy/piper-voices", "en/missing.onnx", std::nullopt},
        {"rhasspy/piper-voices", "en", std::nullopt}, // a folder is no model file
        {"rhasspy/piper-voices", "../piper-voices/en/a.onnx", std::nullopt},
        {"rhasspy/piper-voices", "/etc/passwd", std::nullopt},
        {"rhasspy/piper-voices", "en//a.onnx", std::nullopt},
        {"rhasspy/../rhasspy", "en/a.onnx", std::nullopt},
        {"piper-voices", "en/a.onnx", std::nullopt},
    };
    // For the hub file the expected result is the path of the link in the snapshot, not that of
    // the blob it points to.
    for (const Case& c : cases) EXPECT_EQ(store.find(c.repository, c.path), c.found) << c.repository << " " << c.path;

    // en/a.onnx is listed once although two folders hold it.
    EXPECT_EQ(store.list("rhasspy/piper-voices"), (std::vector<std::string>{"en/a.onnx", "en/b.onnx"}));
    // The second argument is a prefix of the path and need not name a whole folder: en/b selects
    // en/b.onnx.
    EXPECT_EQ(store.list("rhasspy/piper-voices", "en/b"), (std::vector<std::string>{"en/b.onnx"}));
    EXPECT_EQ(store.list("onnx-community/whisper-base"), (std::vector<std::string>{"onnx/encoder.onnx"}));
    EXPECT_EQ(store.userFolder(), user);
}

TEST_F(ModelStoreTest, FoldersFromTheEnvironment) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, std::string>> variables;
        fs::path user;
        fs::path cache;
    };
    const std::string r = root_.string();
    const Case cases[] = {
        {"chosen folder and hub cache",
         {{"NUBRA_MODELS_DIR", r + "/m"}, {"HF_HUB_CACHE", r + "/c"}},
         root_ / "m",
         root_ / "c"},
        {"data home and hub home",
         {{"XDG_DATA_HOME", r + "/d"}, {"HF_HOME", r + "/h"}},
         root_ / "d/nubra/models",
         root_ / "h/hub"},
        {"home only", {{"HOME", r}}, root_ / ".local/share/nubra/models", root_ / ".cache/huggingface/hub"},
        {"an empty choice is no choice",
         {{"NUBRA_MODELS_DIR", ""}, {"HOME", r}},
         root_ / ".local/share/nubra/models",
         root_ / ".cache/huggingface/hub"},
    };
    // All of these are cleared for each case, even those it does not set, so that the settings of
    // whoever runs the tests cannot change the result.
    const char* names[] = {"NUBRA_MODELS_DIR", "XDG_DATA_HOME", "HF_HUB_CACHE", "HF_HOME", "XDG_CACHE_HOME", "HOME"};
    for (const Case& c : cases) {
        std::vector<std::pair<std::string, std::optional<std::string>>> saved;
        for (const char* name : names) {
            const char* value = std::getenv(name);
            // The value is copied because the pointer from getenv may not survive the unsetenv
            // that follows.
            saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            unsetenv(name);
        }
        for (const auto& [name, value] : c.variables) setenv(name, value.c_str(), 1);
        const ModelStore store = ModelStore::fromEnvironment({root_ / "build"});
        // The environment is restored before the assertions, since a failing ASSERT_GE leaves the
        // test at once and would skip it.
        for (const auto& [name, value] : saved) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        const auto& folders = store.folders();
        // Other folders may stand between the second and the last, so only the first two and the
        // last are checked.
        ASSERT_GE(folders.size(), 3u) << c.name;
        EXPECT_EQ(folders.front().path, c.user) << c.name;
        EXPECT_EQ(folders[1].path, root_ / "build") << c.name;
        EXPECT_EQ(folders.back().path, c.cache) << c.name;
        EXPECT_EQ(folders.back().layout, ModelStore::Layout::hubCache) << c.name;
    }
}

} // namespace
