// The one file that reads the hub's JSON (nlohmann-json).
#include "Hub.hpp"

#include "ModelsError.hpp"
#include "Support/ModelStore.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace models {

namespace {

using nlohmann::json;

// Every reader below reports bad input through here. It does not return, so the code after a check
// may use the value just checked.
[[noreturn]] void refuse(const std::string& why) {
    throw Failure(ModelsError::invalidListing, why);
}

json parse(std::string_view text) {
    // The final false turns the library's exceptions off: bad text comes back as a discarded
    // value, which becomes a Failure instead of a parse_error.
    json document = json::parse(text.begin(), text.end(), nullptr, false);
    if (document.is_discarded()) refuse("the hub's answer is not JSON");
    return document;
}

// Upper-case digits fail too, because Pull.cpp later compares these ids as text with the digest it
// computes.
bool isHex(const std::string& text, std::size_t length) {
    return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// The reference points into the parsed document, so it holds only as long as that document does.
const std::string& stringAt(const json& object, const char* key, const std::string& where) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) refuse(where + ": no \"" + key + "\" string");
    return it->get_ref<const std::string&>();
}

std::uint64_t sizeAt(const json& object, const std::string& where) {
    // Only a whole number from 0 up passes: -1, 12.0 and "12" are all refused.
    const auto it = object.find("size");
    if (it == object.end() || !it->is_number_unsigned()) refuse(where + ": no \"size\"");
    return it->get<std::uint64_t>();
}

// Printable ASCII only: a licence name reaches the user's terminal.
std::string printable(std::string text) {
    // Bytes from 0x80 up go whether char is signed (they are negative, so below 0x20) or unsigned
    // (above 0x7e).
    std::erase_if(text, [](char c) { return c < 0x20 || c > 0x7e; });
    return text;
}

} // namespace

std::vector<HubEntry> parseTree(std::string_view text, std::string_view folder) {
    const json document = parse(text);
    if (!document.is_array()) refuse("the listing is not a list");
    // The slash keeps sibling folders apart: for "onnx" the prefix is "onnx/", which "onnx-old/a"
    // does not match. For the whole repository the prefix is empty and fits every path.
    const std::string under = folder.empty() ? std::string() : std::string(folder) + "/";
    std::vector<HubEntry> entries;
    for (const json& item : document) {
        if (!item.is_object()) refuse("a listing entry is not an object");
        const std::string& type = stringAt(item, "type", "a listing entry");
        const std::string& path = stringAt(item, "path", "a listing entry");
        // A path that is not plain, or lies outside the folder asked for,
        // would put a file where it does not belong: the whole listing is refused.
        if (!support::ModelStore::isModelPath(path)) refuse("unsafe path in the listing: " + path);
        if (!path.starts_with(under)) refuse("a path outside " + under + " in the listing: " + path);
        HubEntry entry;
        entry.path = path;
        // A folder keeps size 0 and no checksum; resolve() in Pull.cpp lists it again to reach its
        // files.
        if (type == "directory") {
            entry.kind = HubEntry::Kind::folder;
            entries.push_back(std::move(entry));
            continue;
        }
        if (type != "file") continue; // links to other repositories and the like are not fetched
        entry.size = sizeAt(item, path);
        // With an "lfs" object the content's sha256 is its "oid"; without one the entry's own
        // "oid" is the git blob id. Just one of the two is set, and matchesDescriptor picks the
        // algorithm by whether sha256 is empty.
        if (const auto lfs = item.find("lfs"); lfs != item.end()) {
            if (!lfs->is_object()) refuse(path + ": \"lfs\" is not an object");
            entry.sha256 = stringAt(*lfs, "oid", path);
            if (!isHex(entry.sha256, 64)) refuse(path + ": the sha256 is not 64 hex digits");
            // The inner size may be absent, but when given it must agree with the outer one, which
            // bounds the download.
            if (lfs->contains("size") && sizeAt(*lfs, path) != entry.size) refuse(path + ": two sizes");
        } else {
            entry.gitSha1 = stringAt(item, "oid", path);
            if (!isHex(entry.gitSha1, 40)) refuse(path + ": the blob id is not 40 hex digits");
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::string parseLicence(std::string_view text) {
    const json document = parse(text);
    if (!document.is_object()) refuse("the model's card is not an object");
    // The card's own field first, then the "license:..." tag the hub derives from it.
    if (const auto card = document.find("cardData"); card != document.end() && card->is_object()) {
        if (const auto licence = card->find("license"); licence != card->end()) {
            // A string settles it, even an empty one; the tags are then not looked at.
            if (licence->is_string()) return printable(licence->get<std::string>());
            if (licence->is_array()) {
                std::string names;
                // ["mit", "apache-2.0"] becomes "mit, apache-2.0". Items that are not strings are
                // skipped, and a list without a name falls through to the tags.
                for (const json& name : *licence)
                    if (name.is_string()) names += (names.empty() ? "" : ", ") + name.get<std::string>();
                if (!names.empty()) return printable(names);
            }
        }
    }
    // The first matching tag wins, less the eight characters of its prefix: "license:mit" gives
    // "mit".
    if (const auto tags = document.find("tags"); tags != document.end() && tags->is_array())
        for (const json& tag : *tags)
            if (tag.is_string() && tag.get_ref<const std::string&>().starts_with("license:"))
                return printable(tag.get<std::string>().substr(8));
    return {};
}

} // namespace models
