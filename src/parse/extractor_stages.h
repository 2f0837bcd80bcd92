// Installs the extractors of non-HTML content into the parse step's stages (keeping every
// other stage already installed).
//
// InstallBinaryExtractorStages: Java class files, QuickTime reference movies, station files and
// SWF movies, whose links are handed on as new records. InstallTextExtractorStages: style
// sheets, playlists, reference lists, metalink, tables of contents, Authorware maps, DMB
// projects, ".url" files and PDF files, whose links go through the link scanner and are
// rewritten in the saved copy.
#pragma once

namespace tw {

void InstallBinaryExtractorStages();
void InstallTextExtractorStages();
// Wraps the installed tag walk so that each parse captures its forms (install after the walk).
void InstallFormCapture();

struct ParseState;
// The title element [Tag, End) of the page being walked (End: where its end tag starts): a
// non-empty title goes to the record's title notice.
void ReportPageTitle(ParseState& State, const char* Tag, const char* End);
// A <param> value, or a value with "flashvars" in the 35 characters before it, [Value, End) of
// the working text with TextPos at Value: its URL-bearing pieces go to the link scanner, the
// rest is copied. False when the value is neither (the caller handles it).
bool ExtractFlashVars(ParseState& State, const char* Value, const char* End);

}  // namespace tw
