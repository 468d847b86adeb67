#pragma once
// The characters a glyph's name spells by the glyph-name rules, for the
// ligatures MuPDF names by their first letter only. Internal to the MuPDF
// adaptor.

// The most characters one ligature's name is read as.
inline constexpr int maxLigatureLength = 8;

// The characters of a glyph name ("f_t", "uni00660074", "T_h.alt") when they
// are more than one, written to `out` (room for maxLigatureLength); 0
// otherwise.
int ligatureText(const char* name, int* out);
