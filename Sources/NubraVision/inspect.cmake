# Outside libraries of the inspection side of NubraVision.
pkg_check_modules(NUBRA_INSPECT_DEPS REQUIRED IMPORTED_TARGET
  vips tesseract lept zxing icu-uc harfbuzz freetype2 libopenjp2 libjpeg zlib)
find_package(nlohmann_json 3 REQUIRED)
# Debian ships MuPDF as static libraries only; some of the shared libraries
# they need come without development links, so they are found by file name.
find_library(NUBRA_MUPDF_LIBRARY mupdf REQUIRED)
find_library(NUBRA_MUPDF_THIRD_LIBRARY mupdf-third REQUIRED)
find_library(NUBRA_JBIG2DEC_LIBRARY NAMES jbig2dec libjbig2dec.so.0 REQUIRED)
find_library(NUBRA_GUMBO_LIBRARY NAMES gumbo libgumbo.so.1 REQUIRED)
find_library(NUBRA_MUJS_LIBRARY NAMES mujs libmujs.so.2 REQUIRED)
target_link_libraries(NubraVision PUBLIC
  ${NUBRA_MUPDF_LIBRARY} ${NUBRA_MUPDF_THIRD_LIBRARY}
  ${NUBRA_JBIG2DEC_LIBRARY} ${NUBRA_GUMBO_LIBRARY} ${NUBRA_MUJS_LIBRARY}
  PkgConfig::NUBRA_INSPECT_DEPS nlohmann_json::nlohmann_json m)
# OpenCV's cascade classifier for faces; libgomp to keep Tesseract's OpenMP
# to one thread.
find_package(OpenCV REQUIRED COMPONENTS core imgproc objdetect)
target_link_libraries(NubraVision PUBLIC opencv_core opencv_imgproc opencv_objdetect gomp)
