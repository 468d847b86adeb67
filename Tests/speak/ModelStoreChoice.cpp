// The model store every program run by this test sees: the folder the build
// chose for it (an empty one for the tests of espeak-ng and Flite), so that
// models a developer installed change nothing. Set before main, inherited by
// every program the test starts.
#include <cstdlib>
#include <initializer_list>

namespace {

const bool chosen = [] {
    for (const char* name : {"NUBRA_MODELS_DIR", "HF_HUB_CACHE", "HF_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        ::setenv(name, SPEAK_TEST_MODELS_DIR, 1);
    }
    return true;
}();

} // namespace
