# Inspection benchmarks: face detectors on a labelled set of photographs
# (inspect-faces.py), and one full page against the tesseract command
# (inspect-page.py). Both are run by hand; see the scripts.
pkg_check_modules(NUBRA_BENCH_OPENCV REQUIRED IMPORTED_TARGET opencv4)
add_executable(inspect-face-detectors ${CMAKE_CURRENT_LIST_DIR}/inspect-face-detectors.cpp)
find_library(NUBRA_BENCH_DLIB dlib REQUIRED)
find_library(NUBRA_BENCH_LAPACK lapack REQUIRED)
find_library(NUBRA_BENCH_BLAS blas REQUIRED)
target_link_libraries(inspect-face-detectors PRIVATE NubraVision nubra_build_flags PkgConfig::NUBRA_BENCH_OPENCV
  ${NUBRA_BENCH_DLIB} ${NUBRA_BENCH_LAPACK} ${NUBRA_BENCH_BLAS})
