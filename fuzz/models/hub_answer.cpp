// Any bytes as the hub's answer: read as a tree listing of a folder and as a
// model card. Every entry a listing yields is a plain path under the folder
// with a well-formed checksum; anything else is refused, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Hub.hpp"
#include "ModelsError.hpp"
#include "Support/ModelStore.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const std::string_view folder : {std::string_view(), std::string_view("en")}) {
        try {
            for (const models::HubEntry& entry : models::parseTree(text, folder)) {
                if (!support::ModelStore::isModelPath(entry.path)) std::abort();
                if (!folder.empty() && !entry.path.starts_with("en/")) std::abort();
                if (entry.kind == models::HubEntry::Kind::file && entry.sha256.size() != 64 &&
                    entry.gitSha1.size() != 40)
                    std::abort();
            }
        } catch (const models::Failure& failure) {
            if (failure.error() != models::ModelsError::invalidListing) std::abort();
        }
    }
    try {
        for (const char c : models::parseLicence(text))
            if (c < 0x20 || c > 0x7e) std::abort();
    } catch (const models::Failure& failure) {
        if (failure.error() != models::ModelsError::invalidListing) std::abort();
    }
    return 0;
}
