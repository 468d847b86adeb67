#include "OnnxRuntime.hpp"

#include <dlfcn.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

namespace support::onnx {

// ---- The part of the runtime's C interface that this file calls ----------------------
//
// The library exports one function, OrtGetApiBase, whose structure holds two functions:
// one giving the API function table for a version, one giving the library's version
// ("1.31.1"). The table is a structure of function pointers in a fixed order that only
// grows at its end; the entries used here are named by their place in it (as published
// for API version 13), and everything behind the last one used is left alone. Every
// function returns a status: null for success, else a status holding a message, which the
// caller releases.

namespace {

using Status = void*;

struct ApiBase {
    const void* (*getApi)(std::uint32_t version);
    const char* (*getVersionString)();
};

enum Slot : std::size_t {
    getErrorMessage = 2,
    createEnv = 3,
    disableTelemetryEvents = 6,
    createSession = 7,
    run = 9,
    createSessionOptions = 10,
    setSessionExecutionMode = 13,
    disableMemPattern = 17,
    setSessionLogSeverityLevel = 22,
    setSessionGraphOptimizationLevel = 23,
    setIntraOpNumThreads = 24,
    setInterOpNumThreads = 25,
    sessionGetInputCount = 30,
    createTensorAsOrtValue = 48,
    getTensorMutableData = 51,
    getDimensionsCount = 61,
    getDimensions = 62,
    getTensorTypeAndShape = 65,
    getAllocatorWithDefaultOptions = 78,
    releaseEnv = 92,
    releaseStatus = 93,
    releaseSession = 95,
    releaseValue = 96,
    releaseTensorTypeAndShapeInfo = 99,
    releaseSessionOptions = 100,
    addSessionConfigEntry = 130,
    slotCount // one past the last entry used
};

// Tensor element types, as the ONNX format numbers them.
constexpr int elementFloat = 1;
constexpr int elementInt64 = 7;
constexpr int elementBool = 9;

constexpr int loggingFatal = 4; // only fatal messages: standard error is the program's
constexpr int executionSequential = 0;
constexpr int optimizeAll = 99;

using GetErrorMessage = const char* (*)(const void* status);
using CreateEnv = Status (*)(int level, const char* logId, void** out);
using DisableTelemetryEvents = Status (*)(const void* env);
using CreateSession = Status (*)(const void* env, const char* path, const void* options, void** out);
using Run = Status (*)(void* session, const void* runOptions, const char* const* inputNames, const void* const* inputs,
                       std::size_t inputCount, const char* const* outputNames, std::size_t outputCount, void** outputs);
using CreateSessionOptions = Status (*)(void** out);
using SetOptionInt = Status (*)(void* options, int value);
using SetOption = Status (*)(void* options);
using AddConfigEntry = Status (*)(void* options, const char* key, const char* value);
using SessionGetInputCount = Status (*)(const void* session, std::size_t* out);
using CreateTensorAsOrtValue = Status (*)(void* allocator, const std::int64_t* shape, std::size_t shapeLength, int type,
                                          void** out);
using GetTensorMutableData = Status (*)(void* value, void** out);
using GetDimensionsCount = Status (*)(const void* info, std::size_t* out);
using GetDimensions = Status (*)(const void* info, std::int64_t* out, std::size_t length);
using GetTensorTypeAndShape = Status (*)(const void* value, void** out);
using GetAllocator = Status (*)(void** out);
using Release = void (*)(void* handle);

} // namespace

struct Runtime::Table {
    void* slots[slotCount];

    template <class F>
    F at(Slot slot) const {
        return reinterpret_cast<F>(slots[slot]);
    }
};

struct Runtime::Library {
    struct Close {
        // Nothing is left to do when unloading fails at the end.
        void operator()(void* library) const { static_cast<void>(dlclose(library)); }
    };
    std::unique_ptr<void, Close> handle;
};

struct Runtime::Handles {
    struct Release {
        const Table* table;
        Slot slot;
        void operator()(void* handle) const { table->at<onnx::Release>(slot)(handle); }
    };
    std::unique_ptr<void, Release> env;
    void* allocator = nullptr; // the runtime's own, never released
};

namespace {

// "1.31.1" -> 31; 0 for anything else.
std::uint32_t minorVersion(const char* text) {
    if (!text || std::strncmp(text, "1.", 2) != 0) return 0;
    std::uint32_t minor = 0;
    const char* end = text + std::strlen(text);
    auto [rest, error] = std::from_chars(text + 2, end, minor);
    if (error != std::errc{} || (rest != end && *rest != '.')) return 0;
    return minor;
}

} // namespace

Runtime::Runtime(const std::filesystem::path& library) : library_(std::make_unique<Library>()) {
    // This build of the runtime keeps a device identifier under ~/.cache and would send
    // usage events unless told not to before it loads. (Called while no other thread
    // reads the environment: the program sets this up before its readers start.)
    if (setenv("ORT_DISABLE_TELEMETRY", "1", 1) != 0) throw RuntimeFailure("runtime environment not set");
    // The library stays mapped once loaded: what it allocates for good at load time stays
    // reachable, and a second runtime in the same process finds it in place.
    library_->handle.reset(dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE));
    if (!library_->handle) throw RuntimeFailure("runtime library not loaded: " + library.string());
    auto getApiBase = reinterpret_cast<const ApiBase* (*)()>(dlsym(library_->handle.get(), "OrtGetApiBase"));
    const ApiBase* base = getApiBase ? getApiBase() : nullptr;
    if (!base || !base->getApi || !base->getVersionString)
        throw RuntimeFailure("runtime library without its entry point");
    // The library's version is its newest API version (1.13 serves version 13).
    if (minorVersion(base->getVersionString()) < apiVersion)
        throw RuntimeFailure(std::string("runtime library too old: ") +
                             (base->getVersionString() ? base->getVersionString() : "?"));
    table_ = static_cast<const Table*>(base->getApi(apiVersion));
    if (!table_) throw RuntimeFailure("runtime library refuses API version " + std::to_string(apiVersion));

    handles_ = std::make_unique<Handles>(Handles{{nullptr, {table_, releaseEnv}}, nullptr});
    void* env = nullptr;
    check(table_->at<CreateEnv>(createEnv)(loggingFatal, "nubra-speech", &env));
    handles_->env.reset(env);
    // Nothing about this program's use of the runtime is to leave the machine.
    check(table_->at<DisableTelemetryEvents>(disableTelemetryEvents)(env));
    check(table_->at<GetAllocator>(getAllocatorWithDefaultOptions)(&handles_->allocator));
}

Runtime::~Runtime() = default;

std::string Runtime::version() const {
    auto getApiBase = reinterpret_cast<const ApiBase* (*)()>(dlsym(library_->handle.get(), "OrtGetApiBase"));
    const char* text = getApiBase ? getApiBase()->getVersionString() : nullptr;
    return text ? text : "";
}

void Runtime::check(void* status) const {
    if (!status) return;
    const char* message = table_->at<GetErrorMessage>(getErrorMessage)(status);
    std::string text = message ? message : "runtime failure";
    table_->at<onnx::Release>(releaseStatus)(status);
    throw RuntimeFailure(text);
}

Session Runtime::open(const std::filesystem::path& model, int threads) const {
    std::unique_ptr<void, Handles::Release> options(nullptr, {table_, releaseSessionOptions});
    void* made = nullptr;
    check(table_->at<CreateSessionOptions>(createSessionOptions)(&made));
    options.reset(made);
    // Nodes run one after another, each on the calling thread and `threads - 1` helpers.
    check(table_->at<SetOptionInt>(setIntraOpNumThreads)(options.get(), std::max(threads, 1)));
    // Helpers sleep between nodes and runs instead of spinning: they would take a core
    // from the rest of the process for nothing.
    if (threads > 1)
        check(table_->at<AddConfigEntry>(addSessionConfigEntry)(options.get(), "session.intra_op.allow_spinning", "0"));
    check(table_->at<SetOptionInt>(setInterOpNumThreads)(options.get(), 1));
    check(table_->at<SetOptionInt>(setSessionExecutionMode)(options.get(), executionSequential));
    check(table_->at<SetOptionInt>(setSessionGraphOptimizationLevel)(options.get(), optimizeAll));
    check(table_->at<SetOptionInt>(setSessionLogSeverityLevel)(options.get(), loggingFatal));
    // Input lengths change from run to run; a plan of the last run's memory would not fit.
    check(table_->at<SetOption>(disableMemPattern)(options.get()));
    void* session = nullptr;
    check(table_->at<CreateSession>(createSession)(handles_->env.get(), model.c_str(), options.get(), &session));
    return Session(*this, session);
}

Value Runtime::tensor(const void* data, std::size_t bytes, std::span<const std::int64_t> shape, int type) const {
    void* made = nullptr;
    check(table_->at<CreateTensorAsOrtValue>(createTensorAsOrtValue)(handles_->allocator, shape.data(), shape.size(),
                                                                     type, &made));
    Value value(*this, made);
    if (bytes > 0) std::memcpy(value.data(), data, bytes);
    return value;
}

Value Runtime::floats(std::span<const float> data, std::span<const std::int64_t> shape) const {
    return tensor(data.data(), data.size_bytes(), shape, elementFloat);
}

Value Runtime::integers(std::span<const std::int64_t> data, std::span<const std::int64_t> shape) const {
    return tensor(data.data(), data.size_bytes(), shape, elementInt64);
}

Value Runtime::booleans(std::span<const bool> data, std::span<const std::int64_t> shape) const {
    static_assert(sizeof(bool) == 1);
    return tensor(data.data(), data.size_bytes(), shape, elementBool);
}

// ---- Values -------------------------------------------------------------------------

void Value::Release::operator()(void* value) const {
    runtime->table_->at<onnx::Release>(releaseValue)(value);
}

void* Value::data() const {
    void* out = nullptr;
    handle_.get_deleter().runtime->check(
        handle_.get_deleter().runtime->table_->at<GetTensorMutableData>(getTensorMutableData)(handle_.get(), &out));
    return out;
}

const float* Value::floats() const {
    return static_cast<const float*>(data());
}

std::vector<std::int64_t> Value::shape() const {
    const Runtime& runtime = *handle_.get_deleter().runtime;
    const Runtime::Table& table = *runtime.table_;
    void* made = nullptr;
    runtime.check(table.at<GetTensorTypeAndShape>(getTensorTypeAndShape)(handle_.get(), &made));
    std::unique_ptr<void, Runtime::Handles::Release> info(made, {&table, releaseTensorTypeAndShapeInfo});
    std::size_t count = 0;
    runtime.check(table.at<GetDimensionsCount>(getDimensionsCount)(info.get(), &count));
    std::vector<std::int64_t> dimensions(count);
    runtime.check(table.at<GetDimensions>(getDimensions)(info.get(), dimensions.data(), count));
    return dimensions;
}

// ---- Sessions -----------------------------------------------------------------------

void Session::Release::operator()(void* session) const {
    runtime->table_->at<onnx::Release>(releaseSession)(session);
}

std::size_t Session::inputCount() const {
    std::size_t count = 0;
    runtime_->check(runtime_->table_->at<SessionGetInputCount>(sessionGetInputCount)(handle_.get(), &count));
    return count;
}

std::vector<Value> Session::run(std::span<const char* const> inputNames, std::span<const Value* const> inputs,
                                std::span<const char* const> outputNames) const {
    if (inputNames.size() != inputs.size()) throw RuntimeFailure("input names and values differ in number");
    std::vector<const void*> handles;
    handles.reserve(inputs.size());
    for (const Value* input : inputs) handles.push_back(input->handle_.get());
    std::vector<void*> outputs(outputNames.size(), nullptr);
    Status status =
        runtime_->table_->at<Run>(onnx::run)(handle_.get(), nullptr, inputNames.data(), handles.data(), handles.size(),
                                             outputNames.data(), outputNames.size(), outputs.data());
    // Outputs are owned before the status is looked at, so a failure leaks none.
    std::vector<Value> owned;
    owned.reserve(outputs.size());
    for (void* output : outputs) owned.push_back(Value(*runtime_, output));
    runtime_->check(status);
    return owned;
}

MergedDecoderNames mergedDecoderNames(std::size_t layers) {
    MergedDecoderNames names{{"input_ids", "encoder_hidden_states"}, {"logits"}};
    for (std::size_t layer = 0; layer < layers; ++layer) {
        const std::string past = "past_key_values." + std::to_string(layer);
        const std::string present = "present." + std::to_string(layer);
        for (const char* part : {".decoder.key", ".decoder.value", ".encoder.key", ".encoder.value"}) {
            names.inputs.push_back(past + part);
            names.outputs.push_back(present + part);
        }
    }
    names.inputs.push_back("use_cache_branch");
    return names;
}

namespace {

std::vector<const char*> pointers(const std::vector<std::string>& names) {
    std::vector<const char*> out;
    out.reserve(names.size());
    for (const std::string& name : names) out.push_back(name.c_str());
    return out;
}

} // namespace

std::vector<const char*> MergedDecoderNames::inputPointers() const {
    return pointers(inputs);
}

std::vector<const char*> MergedDecoderNames::outputPointers() const {
    return pointers(outputs);
}

std::vector<Value> emptyDecoderCaches(const Runtime& runtime, std::size_t layers, std::size_t heads,
                                      std::size_t headSize) {
    std::array<std::int64_t, 4> shape{1, static_cast<std::int64_t>(heads), 0, static_cast<std::int64_t>(headSize)};
    std::vector<Value> caches;
    caches.reserve(4 * layers);
    for (std::size_t at = 0; at < 4 * layers; ++at) caches.push_back(runtime.floats({}, shape));
    return caches;
}

} // namespace support::onnx
