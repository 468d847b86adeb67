# Outside libraries of the redaction side: text shaping, glyphs and fonts,
# font subsetting for the PDF text layer and the deflate coder of the
# embedded page images.
pkg_check_modules(NUBRA_REDACT_LIBS REQUIRED IMPORTED_TARGET
  harfbuzz harfbuzz-subset freetype2 fontconfig zlib)
target_link_libraries(NubraVision PUBLIC PkgConfig::NUBRA_REDACT_LIBS)
