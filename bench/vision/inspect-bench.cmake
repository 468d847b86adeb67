# Inspection benchmarks, run by hand:
#   cmake -S . -B build-bench -DNUBRA_ONLY=vision -DNUBRA_BENCH=ON && cmake --build build-bench -j
#   bench/vision/inspect-faces.py build-bench          face detectors on labelled photographs
#   bench/vision/inspect-page.py build-bench/bin/nubra-vision   one full page against tesseract
pkg_check_modules(NUBRA_BENCH_OPENCV REQUIRED IMPORTED_TARGET opencv4)
add_executable(inspect-face-detectors ${CMAKE_CURRENT_LIST_DIR}/inspect-face-detectors.cpp)
find_library(NUBRA_BENCH_DLIB dlib REQUIRED)
find_library(NUBRA_BENCH_LAPACK lapack REQUIRED)
find_library(NUBRA_BENCH_BLAS blas REQUIRED)
target_link_libraries(inspect-face-detectors PRIVATE NubraVision nubra_build_flags PkgConfig::NUBRA_BENCH_OPENCV
  ${NUBRA_BENCH_DLIB} ${NUBRA_BENCH_LAPACK} ${NUBRA_BENCH_BLAS})
# The embedded words of real PDFs, for comparing with poppler's pdftotext:
#   build-bench/bin/embedded-words FILE.pdf [FIRST_PAGE [LAST_PAGE]]
add_executable(embedded-words ${CMAKE_CURRENT_LIST_DIR}/embedded-words.cpp)
target_link_libraries(embedded-words PRIVATE NubraVision NubraSupport nubra_build_flags)
