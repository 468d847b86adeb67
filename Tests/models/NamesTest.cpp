// The readers of the hub's answers, the short names, and the hub's
// environment variables.
#include "Hub.hpp"
#include "ModelsError.hpp"
#include "ShortNames.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace {

using models::HubEntry;
using models::ModelsError;

// Feeds fixed input to the hub's parsers, the short-name lookup and the settings reader, and
// compares what comes back with literal expectations. parseTree and parseLicence get JSON text,
// shortName gets names, and HubSettings::fromEnvironment gets variables set in this process.
// Tables local to each test hold the cases, and some loops open a trace with the row's name so
// that a failure points to it. The environment is state shared by the whole process, so that test
// clears its variables before each row and after the last.
TEST(HubListing, ReadsFilesAndFoldersAndRefusesWhatIsNotSafe) {
    const std::string sha1(40, 'c'), sha256(64, 'd');
    // The outer oid is the 40-digit git id and the nested one the 64-digit sha256. Both sizes are
    // 7, as they must agree; pointerSize may differ from them.
    const std::string lfs = R"({"type":"file","oid":")" + sha1 + R"(","size":7,"path":"en/a.onnx","lfs":{"oid":")" +
                            sha256 + R"(","size":7,"pointerSize":133}})";
    const std::string git = R"({"type":"file","oid":")" + sha1 + R"(","size":3,"path":"en/a.json"})";
    // The folder entry has the oid "0", which is no 40-digit id, and must still be accepted.
    const auto listing =
        models::parseTree("[" + lfs + "," + git + R"(,{"type":"directory","oid":"0","size":0,"path":"en/b"}])", "en");
    // An assertion that ends the test, because the lines below index the three entries.
    ASSERT_EQ(listing.size(), 3u);
    EXPECT_EQ(listing[0].sha256, sha256);
    EXPECT_EQ(listing[0].size, 7u);
    EXPECT_EQ(listing[1].gitSha1, sha1);
    // A file without an lfs object leaves sha256 empty.
    EXPECT_TRUE(listing[1].sha256.empty());
    EXPECT_EQ(listing[2].kind, HubEntry::Kind::folder);

    // Builds a listing of one file; `rest` replaces the size, so a row can give a bad size or add
    // an lfs object. The path goes in unescaped and is read as JSON: the C++ literal "a\\nb"
    // reaches the parser as a\nb and decodes to a line break.
    const auto file = [&](const std::string& path, const std::string& rest = R"("size":3)") {
        return R"([{"type":"file","oid":")" + sha1 + R"(","path":")" + path + "\"," + rest + "}]";
    };
    struct Case {
        const char* name;
        std::string json;
        const char* folder;
    };
    // The folder "en" must match as a whole path part: "enx/a.onnx" begins with "en" but is not
    // below "en/".
    const Case refused[] = {
        {"not JSON", "[", ""},
        {"not a list", "{}", ""},
        {"an entry that is not an object", "[1]", ""},
        {"no path", R"([{"type":"file","size":1}])", ""},
        {"a climb", file("../x"), ""},
        {"a climb inside", file("a/../../x"), ""},
        {"an absolute path", file("/etc/passwd"), ""},
        {"an empty part", file("a//b"), ""},
        {"a backslash", file("a\\\\b"), ""},
        {"a control character", file("a\\nb"), ""},
        {"outside the folder", file("fr/a.onnx"), "en"},
        {"the folder's name as a prefix only", file("enx/a.onnx"), "en"},
        {"a negative size", file("a", R"("size":-1)"), ""},
        {"a size that is text", file("a", R"("size":"3")"), ""},
        {"a blob id that is not hex", R"([{"type":"file","oid":"xyz","size":1,"path":"a"}])", ""},
        {"an sha256 that is short", file("a", R"("size":3,"lfs":{"oid":"abc","size":3})"), ""},
        {"two sizes", file("a", R"("size":3,"lfs":{"oid":")" + sha256 + R"(","size":4})"), ""},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        // Returning normally counts as a failure here. An exception of another type is not caught
        // and fails the test as well.
        try {
            (void)models::parseTree(c.json, c.folder);
            ADD_FAILURE() << "accepted";
        } catch (const models::Failure& failure) {
            EXPECT_EQ(failure.error(), ModelsError::invalidListing);
        }
    }
}

// The card's licence wins over a tag, a list is joined with a comma and a space, and with neither
// source the result is empty. In the last row the JSON escape decodes to the ESC character, which
// is dropped, while the printable "[2J" after it stays.
TEST(HubListing, LicenceFromTheCardElseFromTheTags) {
    EXPECT_EQ(models::parseLicence(R"({"cardData":{"license":"mit"},"tags":["license:other"]})"), "mit");
    EXPECT_EQ(models::parseLicence(R"({"cardData":{"license":["mit","cc-by-4.0"]}})"), "mit, cc-by-4.0");
    EXPECT_EQ(models::parseLicence(R"({"tags":["onnx","license:apache-2.0"]})"), "apache-2.0");
    EXPECT_EQ(models::parseLicence(R"({"cardData":{}})"), "");
    // What reaches a terminal is printable.
    EXPECT_EQ(models::parseLicence("{\"cardData\":{\"license\":\"mit\\u001b[2J\"}}"), "mit[2J");
}

TEST(ShortNames, VoicesAndRecognisers) {
    struct Case {
        const char* name;
        const char* repository; // nullptr: no such name
        // Compared as a whole vector, so the order counts too: the model, then its JSON.
        std::vector<std::string> paths;
    };
    // A dash separates locale, voice and quality, while underscores stay inside a part:
    // "de_DE-thorsten_emotional-x_low" gives the folders de, de_DE, thorsten_emotional and x_low.
    // The refused rows include an unknown quality, a locale without a region, a region in lower
    // case and an empty voice.
    const Case cases[] = {
        {"en_US-ljspeech-medium",
         "rhasspy/piper-voices",
         {"en/en_US/ljspeech/medium/en_US-ljspeech-medium.onnx",
          "en/en_US/ljspeech/medium/en_US-ljspeech-medium.onnx.json"}},
        {"de_DE-thorsten_emotional-x_low",
         "rhasspy/piper-voices",
         {"de/de_DE/thorsten_emotional/x_low/de_DE-thorsten_emotional-x_low.onnx",
          "de/de_DE/thorsten_emotional/x_low/de_DE-thorsten_emotional-x_low.onnx.json"}},
        {"en_US-ljspeech-best", nullptr, {}},
        {"en-ljspeech-medium", nullptr, {}},
        {"en_us-ljspeech-medium", nullptr, {}},
        {"en_US--medium", nullptr, {}},
        {"en_US-../x-medium", nullptr, {}},
        {"whisper-large", nullptr, {}},
        {"ljspeech", nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto request = models::shortName(c.name);
        // Must come before the comparisons: it ends the test on a mismatch, so a null repository
        // is never compared with a string.
        ASSERT_EQ(request.has_value(), c.repository != nullptr);
        if (!request) continue;
        EXPECT_EQ(request->repository, c.repository);
        EXPECT_EQ(request->paths, c.paths);
    }
    // With no suffix the pair is mixed: the full encoder with the quantized decoder.
    struct Variant {
        const char* suffix;
        const char* encoder;
        const char* decoder;
    };
    const Variant variants[] = {
        {"", "onnx/encoder_model.onnx", "onnx/decoder_model_merged_quantized.onnx"},
        {"-full", "onnx/encoder_model.onnx", "onnx/decoder_model_merged.onnx"},
        {"-quantized", "onnx/encoder_model_quantized.onnx", "onnx/decoder_model_merged_quantized.onnx"},
    };
    for (const char* size : {"tiny", "base", "small"}) {
        for (const Variant& variant : variants) {
            const std::string name = std::string("whisper-") + size + variant.suffix;
            const auto request = models::shortName(name);
            ASSERT_TRUE(request) << name;
            EXPECT_EQ(request->repository, std::string("onnx-community/whisper-") + size);
            const std::vector<std::string>& paths = request->paths;
            // Looks for each needed file instead of comparing whole lists, so further files may be
            // added to the request.
            for (const std::string& needed : {std::string(variant.encoder), std::string(variant.decoder),
                                              std::string("tokenizer.json"), std::string("preprocessor_config.json")})
                EXPECT_NE(std::find(paths.begin(), paths.end(), needed), paths.end()) << name << " " << needed;
            // Exactly two models, so that another variant's encoder or decoder is not downloaded
            // as well.
            EXPECT_EQ(
                std::count_if(paths.begin(), paths.end(), [](const std::string& p) { return p.ends_with(".onnx"); }), 2)
                << name;
        }
    }
}

TEST(HubSettings, TheHubsEnvironmentVariables) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> variables;
        std::string endpoint;
        std::string token;
        bool offline;
        long download, metadata;
    };
    // A trailing slash is cut from the endpoint, and HF_TOKEN wins over HF_HUB_TOKEN. Of the
    // timeouts, "2.5" becomes 3, "1500000000" is held at 1000000000, and "soon" and "-4" fall back
    // to 10.
    const Case cases[] = {
        {{}, "https://huggingface.co", "", false, 10, 10},
        {{{"HF_ENDPOINT", "http://127.0.0.1:9/"}, {"HF_HUB_TOKEN", "b"}}, "http://127.0.0.1:9", "b", false, 10, 10},
        {{{"HF_TOKEN", "a"}, {"HF_HUB_TOKEN", "b"}, {"HF_HUB_OFFLINE", "TRUE"}},
         "https://huggingface.co",
         "a",
         true,
         10,
         10},
        {{{"HF_HUB_OFFLINE", "0"}, {"HF_HUB_DOWNLOAD_TIMEOUT", "2.5"}, {"HF_HUB_ETAG_TIMEOUT", "1500000000"}},
         "https://huggingface.co",
         "",
         false,
         3,
         1000000000},
        {{{"HF_HUB_OFFLINE", "on"}, {"HF_HUB_DOWNLOAD_TIMEOUT", "soon"}, {"HF_HUB_ETAG_TIMEOUT", "-4"}},
         "https://huggingface.co",
         "",
         true,
         10,
         10},
    };
    const char* names[] = {"HF_ENDPOINT",        "HF_TOKEN",       "HF_HUB_TOKEN",
                           "HF_HUB_OFFLINE",     "CURL_CA_BUNDLE", "HF_HUB_DOWNLOAD_TIMEOUT",
                           "HF_HUB_ETAG_TIMEOUT"};
    for (const Case& c : cases) {
        // Each row starts from nothing; otherwise the endpoint set by the second row would still
        // be there in the third.
        for (const char* name : names) ::unsetenv(name);
        for (const auto& [name, value] : c.variables) ::setenv(name, value, 1);
        const auto settings = models::HubSettings::fromEnvironment();
        EXPECT_EQ(settings.endpoint, c.endpoint);
        EXPECT_EQ(settings.token, c.token);
        EXPECT_EQ(settings.offline, c.offline);
        EXPECT_EQ(settings.downloadSeconds, c.download);
        EXPECT_EQ(settings.metadataSeconds, c.metadata);
    }
    // The last row leaves HF_HUB_OFFLINE set to "on", which later tests in the same process would
    // inherit.
    for (const char* name : names) ::unsetenv(name);
}

} // namespace
