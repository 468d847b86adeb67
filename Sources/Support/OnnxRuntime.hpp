#pragma once

// The ONNX Runtime, loaded from its shared library at run time: sessions over model files
// and float, 64-bit integer and boolean tensors. Every runtime handle has one owner here.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace support::onnx {

// A runtime call that failed, with the runtime's message.
class RuntimeFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Runtime;

// A tensor owned by the runtime.
class Value {
public:
    Value() = default;
    Value(Value&&) noexcept = default;
    Value& operator=(Value&&) noexcept = default;

    explicit operator bool() const { return handle_ != nullptr; }
    std::vector<std::int64_t> shape() const;
    const float* floats() const;

private:
    friend class Runtime;
    friend class Session;
    struct Release {
        const Runtime* runtime;
        void operator()(void* value) const;
    };
    Value(const Runtime& runtime, void* handle) : handle_(handle, Release{&runtime}) {}
    void* data() const;

    std::unique_ptr<void, Release> handle_;
};

// One model, run on the calling thread (sequential execution), which the session's own
// threads may help inside a node when it is opened with more than one.
class Session {
public:
    Session(Session&&) noexcept = default;

    // Runs the model on the named inputs and gives the named outputs in order.
    std::vector<Value> run(std::span<const char* const> inputNames, std::span<const Value* const> inputs,
                           std::span<const char* const> outputNames) const;

    std::size_t inputCount() const;

private:
    friend class Runtime;
    struct Release {
        const Runtime* runtime;
        void operator()(void* session) const;
    };
    Session(const Runtime& runtime, void* handle) : runtime_(&runtime), handle_(handle, Release{&runtime}) {}

    const Runtime* runtime_;
    std::unique_ptr<void, Release> handle_;
};

// The loaded library and its environment; outlives every session and value made from it.
class Runtime {
public:
    // The API version whose table layout this adaptor uses; the library must offer it.
    static constexpr std::uint32_t apiVersion = 13;

    // Loads the library at `library`, with the runtime's telemetry off; throws
    // RuntimeFailure when it is missing, too old or does not start. Sets an environment
    // variable of the process: no other thread may be reading the environment meanwhile.
    explicit Runtime(const std::filesystem::path& library);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    std::string version() const;

    // Opens `model` to run on `threads` threads (1: the calling thread alone). The same
    // input gives the same output run after run.
    [[nodiscard]] Session open(const std::filesystem::path& model, int threads = 1) const;

    Value floats(std::span<const float> data, std::span<const std::int64_t> shape) const;
    Value integers(std::span<const std::int64_t> data, std::span<const std::int64_t> shape) const;
    Value booleans(std::span<const bool> data, std::span<const std::int64_t> shape) const;

private:
    friend class Value;
    friend class Session;
    struct Table;
    struct Library;
    struct Handles;

    // Throws RuntimeFailure with the status's message, releasing the status.
    void check(void* status) const;
    Value tensor(const void* data, std::size_t bytes, std::span<const std::int64_t> shape, int type) const;

    std::unique_ptr<Library> library_;
    const Table* table_ = nullptr;
    std::unique_ptr<Handles> handles_;
};

// The input and output names of a merged decoder with its key/value cache,
// as the common ONNX exports of encoder-decoder models name them. Inputs:
// input_ids, encoder_hidden_states, past_key_values.L.{decoder,encoder}.
// {key,value} for each layer L, use_cache_branch. Outputs: logits and
// present.L.{decoder,encoder}.{key,value} in the same order.
struct MergedDecoderNames {
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;

    // The names as Session::run takes them; valid while this lives unchanged.
    [[nodiscard]] std::vector<const char*> inputPointers() const;
    [[nodiscard]] std::vector<const char*> outputPointers() const;
};
[[nodiscard]] MergedDecoderNames mergedDecoderNames(std::size_t layers);

// The key/value caches of such a decoder's first run, which hold nothing yet: four a
// layer, each of shape [1, heads, 0, headSize].
[[nodiscard]] std::vector<Value> emptyDecoderCaches(const Runtime& runtime, std::size_t layers, std::size_t heads,
                                                    std::size_t headSize);

} // namespace support::onnx
