// nubra-models: lists the model files the programs find, and pulls models
// from the Hugging Face hub into the user's folder of the store.

#include "Hub.hpp"
#include "ModelsError.hpp"
#include "Pull.hpp"
#include "ShortNames.hpp"
#include "Survey.hpp"
#include "Support/ModelStore.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

using models::Failure;
using models::ModelsError;

constexpr const char* usageText = "usage: nubra-models list [REPO]\n"
                                  "       nubra-models pull REPO [PATH...]\n"
                                  "       nubra-models pull NAME...\n";

// The switch has no default, so a compiler that warns about unhandled enumerators can point at one
// added later without a word. The return after it serves only a value outside the enumerators.
std::string_view word(ModelsError error) {
    switch (error) {
    case ModelsError::usage:
        return "usage";
    case ModelsError::offline:
        return "offline";
    case ModelsError::notFound:
        return "not_found";
    case ModelsError::accessDenied:
        return "access_denied";
    case ModelsError::networkFailed:
        return "network_failed";
    case ModelsError::invalidListing:
        return "invalid_listing";
    case ModelsError::checksumMismatch:
        return "checksum_mismatch";
    case ModelsError::writeFailed:
        return "write_failed";
    case ModelsError::busy:
        return "busy";
    }
    return "network_failed";
}

// "63.5 MB", "4.97 kB", "972 B": the hub's own units.
std::string size(std::uint64_t bytes) {
    if (bytes < 1000) return std::to_string(bytes) + " B";
    const char* units[] = {"kB", "MB", "GB", "TB"};
    // The value is in units of a thousand and goes up one unit per further division: 63 500 000
    // bytes become 63 500, then 63.5 with unit at 1, which prints as "63.5 MB". The index stops at
    // 3, so larger sizes stay in TB.
    double value = static_cast<double>(bytes) / 1000;
    int unit = 0;
    while (value >= 1000 && unit < 3) value /= 1000, ++unit;
    char text[32];
    // Decimals shrink as the value grows, to keep about three digits: 4970 bytes give "4.97 kB",
    // 63 500 000 give "63.5 MB" and 635 000 000 give "635 MB".
    std::snprintf(text, sizeof text, value < 10 ? "%.2f %s" : value < 100 ? "%.1f %s" : "%.0f %s", value, units[unit]);
    return text;
}

// Lines on standard output; progress on standard error, only when it is a terminal.
class ConsoleReport : public models::PullReport {
public:
    ConsoleReport() : terminal_(::isatty(STDERR_FILENO) == 1) {}

    void licence(const std::string& repository, const std::string& licence) override {
        std::printf("%s: licence %s\n", repository.c_str(), licence.empty() ? "not stated" : licence.c_str());
        // Standard output to a pipe or file is normally block-buffered; the flush lets a reader
        // see the line before a long download starts.
        std::fflush(stdout);
    }
    void present(const models::HubEntry& file) override { line("present", file.path, file.size); }
    void unchecked(const std::string& path) override {
        std::printf("present  %s (offline: not checked)\n", path.c_str());
        std::fflush(stdout);
    }
    void fetching(const models::HubEntry& file, std::uint64_t from) override {
        // Both marks are reset so that the new file's first progress line is not held back: the
        // zero time point puts the last display far in the past, and no real count equals the
        // all-ones value, so a start at 0 bytes still counts as a change.
        shown_ = {};
        lastHave_ = ~std::uint64_t{0};
        progress(file, from);
    }
    void progress(const models::HubEntry& file, std::uint64_t have) override {
        if (!terminal_ || have == lastHave_) return;
        const auto now = std::chrono::steady_clock::now();
        // At most one display in 200 ms, except that the complete size is let through, so the line
        // can reach 100%.
        if (now - shown_ < std::chrono::milliseconds(200) && have < file.size) return;
        shown_ = now;
        lastHave_ = have;
        // Multiplying first keeps the integer division useful: 50 of 200 bytes is 5000 / 200 = 25,
        // where 50 / 200 would be 0. An empty file counts as complete, which also avoids dividing
        // by zero.
        const int percent = file.size ? static_cast<int>(have * 100 / file.size) : 100;
        // The carriage return and the erase sequence clear the previous text, so a shorter line
        // leaves no tail behind; without a line feed the next call overwrites this one.
        std::fprintf(stderr, "\r\033[K%s  %s / %s  %d%%", file.path.c_str(), size(have).c_str(),
                     size(file.size).c_str(), percent);
    }
    void fetched(const models::HubEntry& file) override {
        // Both streams may share the terminal, so the progress text is erased before the lasting
        // line is printed.
        if (terminal_) std::fputs("\r\033[K", stderr);
        line("fetched", file.path, file.size);
    }
    // For a pull that throws: clears the progress text left standing, so that the error message
    // starts on an empty line.
    void end() const {
        if (terminal_) std::fputs("\r\033[K", stderr);
    }

private:
    static void line(const char* what, const std::string& path, std::uint64_t bytes) {
        std::printf("%s  %s (%s)\n", what, path.c_str(), size(bytes).c_str());
        std::fflush(stdout);
    }

    bool terminal_;
    std::chrono::steady_clock::time_point shown_{};
    std::uint64_t lastHave_ = 0;
};

void list(const std::vector<std::string>& arguments) {
    if (arguments.size() > 1) throw Failure(ModelsError::usage, "list takes one repository at most");
    const std::string repository = arguments.empty() ? std::string() : arguments.front();
    // An empty name means all repositories, so it skips the check; that holds for an empty
    // argument as well as for none.
    if (!repository.empty() && !support::ModelStore::isRepositoryName(repository))
        throw Failure(ModelsError::usage, "not a repository name: " + repository);
    const support::ModelStore store = support::ModelStore::fromEnvironment();
    bool first = true;
    for (const models::SurveyFolder& folder : models::survey(store, repository)) {
        // The label goes by position: the first folder of the survey is called the user folder
        // whatever its layout, so survey() has to keep it first even when its path is empty.
        const char* kind = first                                                           ? "user folder"
                           : folder.folder.layout == support::ModelStore::Layout::hubCache ? "hub cache"
                                                                                           : "package folder";
        if (folder.folder.path.empty())
            std::printf("(no user folder: set NUBRA_MODELS_DIR or HOME)\n");
        else
            std::printf("%s (%s)%s\n", folder.folder.path.c_str(), kind,
                        !folder.exists         ? ": missing"
                        : folder.files.empty() ? ": no models"
                                               : "");
        for (const models::SurveyFile& file : folder.files)
            std::printf("  %s  %s  %s%s\n", file.repository.c_str(), file.path.c_str(), size(file.size).c_str(),
                        file.used ? "" : "  (an earlier folder's copy is used)");
        first = false;
    }
}

void pull(const std::vector<std::string>& arguments) {
    if (arguments.empty()) throw Failure(ModelsError::usage, "pull needs a repository or a name");
    std::vector<models::PullRequest> requests;
    // A slash in the first argument decides how all of them are read: "pull a/b x y" is one
    // request for two paths of a/b, while "pull x y" looks up two short names.
    if (arguments.front().find('/') != std::string::npos) {
        requests.push_back({arguments.front(), {arguments.begin() + 1, arguments.end()}});
    } else {
        for (const std::string& name : arguments) {
            auto request = models::shortName(name);
            // Every name is resolved before the first pull, so a misspelt last name stops the
            // command before anything is fetched.
            if (!request) throw Failure(ModelsError::usage, "no model is called " + name);
            requests.push_back(std::move(*request));
        }
    }
    const support::ModelStore store = support::ModelStore::fromEnvironment();
    models::Hub hub(models::HubSettings::fromEnvironment());
    ConsoleReport report;
    try {
        // Requests run in the order given; the first failure ends the loop and leaves later ones
        // untried.
        for (const models::PullRequest& request : requests) models::pull(hub, store.userFolder(), request, report);
    } catch (...) {
        report.end();
        throw;
    }
}

} // namespace

int main(int argc, char** argv) {
    // The program name is skipped. With argc at 0 there is none, and the range is empty instead of
    // running backwards.
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    try {
        if (arguments.size() == 1 && (arguments[0] == "-h" || arguments[0] == "--help")) {
            std::fputs(usageText, stdout);
            return 0;
        }
        if (arguments.empty()) throw Failure(ModelsError::usage, "no command");
        const std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
        if (arguments[0] == "list")
            list(rest);
        else if (arguments[0] == "pull")
            pull(rest);
        else
            throw Failure(ModelsError::usage, "no command " + arguments[0]);
        // The lines of list may still sit in the buffer; flushing inside the try block turns a
        // full disk into an error and status 1 before success is returned.
        if (std::fflush(stdout) != 0) throw Failure(ModelsError::writeFailed, "standard output");
        return 0;
    } catch (const Failure& failure) {
        // The word is copied into a string because printf needs a terminating zero, which a
        // string_view does not promise.
        std::fprintf(stderr, "nubra-models: %s: %s\n", std::string(word(failure.error())).c_str(), failure.what());
        if (failure.error() == ModelsError::usage) {
            std::fputs(usageText, stderr);
            return 64;
        }
        return 1;
    } catch (const std::exception& failure) {
        // Other standard exceptions, such as std::bad_alloc, carry no ModelsError, so they are all
        // reported under this one word.
        std::fprintf(stderr, "nubra-models: %s: %s\n", "write_failed", failure.what());
        return 1;
    }
}
