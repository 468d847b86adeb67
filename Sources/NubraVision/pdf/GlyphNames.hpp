#pragma once
// The characters a glyph name stands for, by the rules fonts name glyphs
// by: components joined by '_', anything after a '.' a variant's suffix,
// each component "uniXXXX..." (four hex digits a character), "uXXXX" to
// "uXXXXXX" or a name of the Adobe Glyph List; and TeX's names of the sized
// pieces of its math fonts ("summationdisplay", "parenleftBig") as the
// character they are a size of. Plain functions over plain data: they run
// inside MuPDF's device callbacks. Internal to the MuPDF adaptor.

// The most characters one glyph name is read as.
inline constexpr int maxLigatureLength = 8;

// True for what a PDF reader gives a glyph it found no character for: the
// replacement character or one of private use.
bool unmappedCharacter(int character);

// The characters of the name (at most maxLigatureLength into `out`);
// 0 when some part of it means nothing.
int glyphNameText(const char* name, int* out);

// As glyphNameText, but only for a name of more than one character (a
// ligature such as "f_t", "uni00660074" or "T_h.alt"); 0 otherwise.
int ligatureText(const char* name, int* out);
